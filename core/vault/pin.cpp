/*
 * Seals vault keys under a PIN and opens them again, and seals the decoy key under a key derived
 * from the main one. A PIN is trimmed and checked, then stretched with the slot's salt and
 * iteration count into the key that seals the vault key, bound to a label made from role and vault
 * id. Creating with random values and creating with given ones share one path, as do opening a
 * single slot and logging in. Failures to open a slot all become WrongPin, so the caller cannot
 * tell a damaged slot from a wrong PIN.
 */
#include "core/vault/pin.hpp"

#include <algorithm>
#include <array>

#include "core/labels.hpp"
#include "core/util/crypto.hpp"
#include "core/util/fatal.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/canonical_json.hpp"
#include "core/vault/seal.hpp"
#include "core/vault/unicode_text.hpp"
#include "core/vault/vault_labels.hpp"

namespace tarnix {
namespace {

class Pbkdf2PinKdf final : public PinKdf {
 public:
  SecureBytes derive(std::span<const std::uint8_t> pin, std::span<const std::uint8_t> salt,
                     std::uint32_t iterations) const override {
    return crypto::pbkdf2_sha256(pin, salt, iterations, VaultKey::kSize);
  }
};

// The trimmed PIN when it is 4 to 16 ASCII digits.
std::optional<std::string_view> well_formed_pin(std::string_view text) {
  // The result is a view into the caller's text and lives no longer than it. Sizes are bytes,
  // which equal digits once the ASCII check has passed: " 1234 " gives "1234", while "12 34" is
  // refused for its inner space.
  const std::string_view pin = unicode::trim_white_space(text);
  if (pin.size() < kPinMinDigits || pin.size() > kPinMaxDigits) return std::nullopt;
  if (!std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return pin;
}

CoreError wrong_pin() {
  return CoreError(CoreErrorKind::WrongPin);
}
CoreError crypto_error() {
  return CoreError(CoreErrorKind::Crypto);
}

// The fixed-size span does not verify the length, so callers must first check that the plaintext
// is exactly kSize bytes.
VaultKey key_from(const SecureBytes& plain) {
  return VaultKey(std::span<const std::uint8_t, VaultKey::kSize>(plain.data(), VaultKey::kSize));
}

// Opens a slot whose PIN is already known to be well formed.
std::expected<VaultKey, CoreError> open_slot(PinRole role, const VaultId& vault_id, const PinSlot& slot,
                                             std::string_view pin, const PinKdf& kdf) {
  // The slot comes from a stored document, so its iteration count is bounded before any work is
  // spent on it. Both limits are themselves accepted: 10,000 and 1,000,000 pass, 9,999 does not.
  if (slot.salt.size() != kPinSaltSize || slot.iter < kPinMinIterations || slot.iter > kPinMaxIterations) {
    return std::unexpected(wrong_pin());
  }
  const SecureBytes pin_key = kdf.derive(text_bytes(pin), slot.salt, slot.iter);
  // Tested after the derivation, so a slot with a truncated key costs as much time as a wrong PIN.
  if (slot.wrapped_key.size() < kSealOverhead) return std::unexpected(wrong_pin());
  auto seal_key = SealKey::create(pin_key);
  if (!seal_key) return std::unexpected(wrong_pin());
  // Must be built exactly as in create_pin_slot_with; a different role or vault id gives another
  // label than the one the key was sealed with.
  const std::string label = pin_slot_label(role == PinRole::Decoy, vault_id);
  auto plain = open_with_nonce_prefix(*seal_key, slot.wrapped_key, text_bytes(label));
  if (!plain || plain->size() != VaultKey::kSize) return std::unexpected(wrong_pin());
  return key_from(*plain);
}

}  // namespace

// The local static is built once, on first use, and lives until the program ends, so the reference
// can serve as a default argument.
const PinKdf& pbkdf2_pin_kdf() {
  static const Pbkdf2PinKdf kdf;
  return kdf;
}

std::expected<std::string, CoreError> encode_unlock_config(const UnlockConfig& config) {
  return to_canonical_json(unlock_config_to_value(config), true);
}

// The raw text is validated as canonical JSON before the record is read, and the version is looked
// at last. A document of another version that does not fit the record therefore reports a reading
// error, not UnsupportedVaultVersion.
std::expected<UnlockConfig, CoreError> parse_unlock_config(std::string_view bytes) {
  if (auto valid = validate_canonical_json(bytes, kCanonicalMaxDepth, true); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto config = read_unlock_config_text(bytes);
  if (!config) return std::unexpected(core_error_from_json(config.error()));
  if (config->version != 1) return std::unexpected(CoreError(CoreErrorKind::UnsupportedVaultVersion));
  return std::move(*config);
}

std::expected<UnlockConfig, CoreError> parse_unlock_config(std::span<const std::uint8_t> bytes) {
  return parse_unlock_config(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<SecureString, CoreError> validate_new_pin(std::string_view text) {
  const auto pin = well_formed_pin(text);
  if (!pin) return std::unexpected(CoreError(CoreErrorKind::InvalidPin));
  return SecureString(*pin);
}

std::expected<PinSlot, CoreError> create_pin_slot(PinRole role, const VaultId& vault_id, const VaultKey& key,
                                                  std::string_view pin, RandomSource& random,
                                                  const PinKdf& kdf) {
  // Checked before any randomness is drawn; create_pin_slot_with checks and trims again, because
  // it can also be called directly.
  if (!well_formed_pin(pin)) return std::unexpected(CoreError(CoreErrorKind::InvalidPin));
  std::array<std::uint8_t, kPinSaltSize> salt{};
  std::array<std::uint8_t, kSealNonceSize> nonce{};
  random.fill(salt);
  random.fill(nonce);
  return create_pin_slot_with(role, vault_id, key, pin, salt, nonce, kdf);
}

std::expected<PinSlot, CoreError> create_pin_slot_with(PinRole role, const VaultId& vault_id,
                                                       const VaultKey& key, std::string_view pin,
                                                       std::span<const std::uint8_t> salt,
                                                       std::span<const std::uint8_t> nonce,
                                                       const PinKdf& kdf) {
  const auto trimmed = well_formed_pin(pin);
  if (!trimmed) return std::unexpected(CoreError(CoreErrorKind::InvalidPin));
  // A salt or nonce of the wrong size is the caller's mistake and gives Crypto, while a malformed
  // PIN has already returned InvalidPin.
  if (salt.size() != kPinSaltSize || nonce.size() != kSealNonceSize) return std::unexpected(crypto_error());
  const SecureBytes pin_key = kdf.derive(text_bytes(*trimmed), salt, kPinIterations);
  auto seal_key = SealKey::create(pin_key);
  if (!seal_key) return std::unexpected(crypto_error());
  const std::string label = pin_slot_label(role == PinRole::Decoy, vault_id);
  auto wrapped = seal_with_nonce_prefix(*seal_key, nonce, key.bytes(), text_bytes(label));
  if (!wrapped) return std::unexpected(std::move(wrapped.error()));
  PinSlot slot;
  // The count is stored with the slot, so existing slots still open after kPinIterations changes,
  // as long as their count stays within the accepted range.
  slot.iter = kPinIterations;
  slot.salt.assign(salt.begin(), salt.end());
  slot.wrapped_key = std::move(*wrapped);
  return slot;
}

std::expected<VaultKey, CoreError> open_pin_slot(PinRole role, const VaultId& vault_id, const PinSlot& slot,
                                                 std::string_view pin, const PinKdf& kdf) {
  const auto trimmed = well_formed_pin(pin);
  // A malformed PIN is reported as WrongPin here, not InvalidPin, and costs no derivation.
  if (!trimmed) return std::unexpected(wrong_pin());
  return open_slot(role, vault_id, slot, *trimmed, kdf);
}

std::expected<PinUnlockResult, CoreError> unlock_with_pin(const UnlockConfig& config, std::string_view pin,
                                                          const PinKdf& kdf) {
  const auto trimmed = well_formed_pin(pin);
  if (!trimmed) return std::unexpected(wrong_pin());
  // Main is tried first, so if one PIN opens both slots, the main vault wins.
  if (config.main.pin_slot) {
    auto key = open_slot(PinRole::Main, config.main.vault_id, *config.main.pin_slot, *trimmed, kdf);
    if (key) return PinUnlockResult{*key, config.main.vault_id, PinRole::Main};
  }
  if (config.decoy) {
    auto key = open_slot(PinRole::Decoy, config.decoy->vault_id, config.decoy->pin_slot, *trimmed, kdf);
    if (key) return PinUnlockResult{*key, config.decoy->vault_id, PinRole::Decoy};
    return std::unexpected(wrong_pin());
  }
  // Without a decoy, spend a second derivation anyway so that a wrong PIN
  // costs the same whether or not a decoy vault exists.
  const std::uint32_t iterations =
      config.main.pin_slot ? std::clamp(config.main.pin_slot->iter, kPinMinIterations, kPinMaxIterations)
                           : kPinIterations;
  // The result is thrown away; just the time matters. The count follows the main slot's, so with
  // 200,000 there a wrong PIN costs 400,000 iterations in total. It is clamped because open_slot
  // may have refused an out-of-range count that still arrives here: 5,000 becomes 10,000.
  SecureBytes dummy = kdf.derive(text_bytes(*trimmed), text_bytes(labels::kDummyPinSalt), iterations);
  dummy.clear();
  return std::unexpected(wrong_pin());
}

// Tests one role alone, so it can find a decoy match that unlock_with_pin would hide behind a main
// match. False covers a missing slot as well as a wrong or malformed PIN.
bool pin_matches_role(const UnlockConfig& config, PinRole role, std::string_view pin, const PinKdf& kdf) {
  if (role == PinRole::Main) {
    return config.main.pin_slot &&
           open_pin_slot(PinRole::Main, config.main.vault_id, *config.main.pin_slot, pin, kdf).has_value();
  }
  return config.decoy &&
         open_pin_slot(PinRole::Decoy, config.decoy->vault_id, config.decoy->pin_slot, pin, kdf).has_value();
}

SecureBytes derive_decoy_admin_key(const VaultId& main_id, const VaultKey& main_key) {
  const std::string info = decoy_admin_info_label(main_id);
  std::optional<SecureBytes> key = crypto::try_hkdf_sha256(
      main_key.bytes(), text_bytes(labels::kDecoyAdminSalt), text_bytes(info), VaultKey::kSize);
  // HKDF-SHA-256 can give up to 255 * 32 = 8160 bytes, so failing at one key length is treated as
  // a programming error, not returned to the caller.
  if (!key || key->size() != VaultKey::kSize) fatal("32-byte HKDF-SHA256 output never exceeds max length");
  return std::move(*key);
}

std::expected<std::vector<std::uint8_t>, CoreError> seal_decoy_admin_key(
    const VaultId& main_id, const VaultKey& main_key, const VaultId& decoy_id, const VaultKey& decoy_key,
    std::span<const std::uint8_t> nonce) {
  if (nonce.size() != kSealNonceSize) return std::unexpected(crypto_error());
  auto seal_key = SealKey::create(derive_decoy_admin_key(main_id, main_key));
  if (!seal_key) return std::unexpected(crypto_error());
  // Both ids go in, in this order, so unwrapping needs the same pair. The main key leads to the
  // decoy key, not the reverse.
  const std::string aad = decoy_admin_aad(main_id, decoy_id);
  return seal_with_nonce_prefix(*seal_key, nonce, decoy_key.bytes(), text_bytes(aad));
}

std::expected<std::vector<std::uint8_t>, CoreError> wrap_decoy_admin_key(const VaultId& main_id,
                                                                         const VaultKey& main_key,
                                                                         const VaultId& decoy_id,
                                                                         const VaultKey& decoy_key,
                                                                         RandomSource& random) {
  // A fresh nonce is needed on each call because the sealing key is the same every time for a
  // given main vault.
  std::array<std::uint8_t, kSealNonceSize> nonce{};
  random.fill(nonce);
  return seal_decoy_admin_key(main_id, main_key, decoy_id, decoy_key, nonce);
}

std::expected<VaultKey, CoreError> unwrap_decoy_admin_key(const VaultId& main_id, const VaultKey& main_key,
                                                          const VaultId& decoy_id,
                                                          std::span<const std::uint8_t> admin_wrapped_key) {
  // Too short to hold even the sealing overhead. Failures here are Crypto, not WrongPin, since no
  // PIN is involved.
  if (admin_wrapped_key.size() < kSealOverhead) return std::unexpected(crypto_error());
  auto seal_key = SealKey::create(derive_decoy_admin_key(main_id, main_key));
  if (!seal_key) return std::unexpected(crypto_error());
  const std::string aad = decoy_admin_aad(main_id, decoy_id);
  auto plain = open_with_nonce_prefix(*seal_key, admin_wrapped_key, text_bytes(aad));
  if (!plain || plain->size() != VaultKey::kSize) return std::unexpected(crypto_error());
  return key_from(*plain);
}

}  // namespace tarnix
