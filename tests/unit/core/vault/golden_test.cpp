// Golden files: a vault and an unlock configuration made from fixed keys,
// nonces, salts and a fixed recovery phrase. They must open, and making them
// again from the same inputs must give the same bytes. This pins the labels,
// the key derivations and the document form. Set TARNIX_UPDATE_GOLDEN=1 to
// rewrite them (only ever on purpose: existing files would stop opening).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/util/hex.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/vault.hpp"
#include "test_support.hpp"

namespace tarnix {
namespace {

using testing::bytes_of;

// The fixtures live in the source tree, so an update changes the files there.
const std::filesystem::path kDir = std::filesystem::path(TARNIX_SOURCE_DIR) / "tests/fixtures/vault";
constexpr std::string_view kGoldenPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr std::string_view kNotebook = R"({"notes":[],"sort":"updated"})";
constexpr std::string_view kMainPin = "2468";
constexpr std::string_view kDecoyPin = "13579";

// The text must be 64 hex digits, as the span takes exactly 32 bytes from the vector.
VaultKey key_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex).value();
  return VaultKey(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// The two keys have no byte value in common, so mixing them up cannot go unnoticed.
const VaultKey kMainKey = key_from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const VaultKey kDecoyKey = key_from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff606162636465666768696a6b6c6d6e6f");

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, which
// then shows up as a mismatch.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the exact value "1" turns updating on; "0" or an empty value does not.
bool updating() {
  const char* v = std::getenv("TARNIX_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

void check_or_update(const std::filesystem::path& path, const std::string& bytes) {
  if (updating()) {
    // The temporary stream is closed at the end of this statement, so the read below sees the
    // whole file. When updating, the comparison therefore only confirms the write.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  EXPECT_EQ(read_file(path), bytes) << path;
}

// The random source counts up from 0x40, so the order of the draws is part of the golden bytes:
// drawing a nonce before the id would change both.
NotebookVault make_golden_vault() {
  testing::SequenceRandom random(0x40);  // id, then the three nonces
  return create_vault_document(bytes_of(kNotebook), kMainKey, kGoldenPhrase, random).value();
}

// Each salt (16 bytes) and nonce (12 bytes) is filled with a value of its own, 0x11 to 0x55, so
// two of them swapped in the document would change its bytes.
UnlockConfig make_golden_config(const NotebookVault& main, const VaultId& decoy_id) {
  UnlockConfig config = initial_unlock_config(main.id);
  config.main.pin_slot =
      create_pin_slot_with(PinRole::Main, main.id, kMainKey, kMainPin, std::vector<std::uint8_t>(16, 0x11),
                           std::vector<std::uint8_t>(12, 0x22))
          .value();
  DecoyUnlockEntry decoy;
  decoy.vault_id = decoy_id;
  decoy.pin_slot =
      create_pin_slot_with(PinRole::Decoy, decoy_id, kDecoyKey, kDecoyPin,
                           std::vector<std::uint8_t>(16, 0x33), std::vector<std::uint8_t>(12, 0x44))
          .value();
  // Wraps the decoy key under the main key, so the main key can recover it without the decoy PIN.
  decoy.admin_wrapped_key =
      seal_decoy_admin_key(main.id, kMainKey, decoy_id, kDecoyKey, std::vector<std::uint8_t>(12, 0x55))
          .value();
  config.decoy = decoy;
  config.biometric_target = BiometricTarget::Main;
  return config;
}

const VaultId kDecoyId = testing::id_of("a0a1a2a3-b0b1-4c0c-8d0d-e0e1e2e3e4e5");

TEST(Golden, VaultFileOpensAndIsReproduced) {
  const NotebookVault made = make_golden_vault();
  check_or_update(kDir / "golden.tarnixvault", encode_vault_document(made).value());

  // From here on the vault read from disk is used, not the one just made, so the stored file
  // itself must open.
  const auto vault = read_vault_file(kDir / "golden.tarnixvault").value();
  EXPECT_EQ(vault, made);
  // The id is the first 16 bytes drawn, 0x40 to 0x4f, with the UUID version and variant bits set:
  // 0x46 already has version 4, while 0x48 becomes 0x88.
  EXPECT_EQ(format_vault_id(vault.id), "40414243-4445-4647-8849-4a4b4c4d4e4f");
  const auto payload = open_vault_payload(vault, kMainKey).value();
  EXPECT_EQ(std::string(payload.begin(), payload.end()), kNotebook);
  // The phrase must give the key, and on the next line the key must give the phrase back.
  EXPECT_EQ(unlock_with_recovery(vault, kGoldenPhrase).value(), kMainKey);
  EXPECT_EQ(reveal_recovery_text(vault, kMainKey).value()->view(), kGoldenPhrase);
  EXPECT_EQ(vault_fingerprint(vault, kMainKey), "7DEA \xC2\xB7 B67B \xC2\xB7 2DD3 \xC2\xB7 1408");
}

TEST(Golden, UnlockConfigOpensAndIsReproduced) {
  const NotebookVault main = make_golden_vault();
  const UnlockConfig made = make_golden_config(main, kDecoyId);
  check_or_update(kDir / "golden-unlock-config.json", encode_unlock_config(made).value());

  const auto config = parse_unlock_config(read_file(kDir / "golden-unlock-config.json")).value();
  EXPECT_EQ(config, made);
  // No role is passed in: the PIN alone decides which slot opens, and the result names its role,
  // vault and key.
  const auto main_login = unlock_with_pin(config, kMainPin).value();
  EXPECT_EQ(main_login.role, PinRole::Main);
  EXPECT_EQ(main_login.key, kMainKey);
  const auto decoy_login = unlock_with_pin(config, kDecoyPin).value();
  EXPECT_EQ(decoy_login.role, PinRole::Decoy);
  EXPECT_EQ(decoy_login.vault_id, kDecoyId);
  EXPECT_EQ(decoy_login.key, kDecoyKey);
  EXPECT_EQ(unwrap_decoy_admin_key(main.id, kMainKey, kDecoyId, config.decoy->admin_wrapped_key).value(),
            kDecoyKey);
}

}  // namespace
}  // namespace tarnix
