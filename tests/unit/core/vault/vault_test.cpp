/*
 * Checks how vault documents are sealed, opened, written as JSON and read back from disk. Most
 * tests build a document with create_vault_document from a fresh key and a recovery text, then
 * either open it again with the same key or text, or alter a copy and expect one exact error kind.
 * Later tests pass such a document on through encode_vault_document, parse_vault_document and
 * read_vault_file, each with refusals of its own. Keys, ids and nonces are random, so results are
 * judged by size, round trip and error kind instead of by stored bytes. The tests share only the
 * constants and helpers at the top.
 */
#include "core/vault/vault.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/json/base64.hpp"
#include "core/vault/canonical_json.hpp"
#include "core/vault/seal.hpp"
#include "core/vault/vault_labels.hpp"
#include "test_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarnix {
namespace {

using testing::bytes_of;
using testing::key_filled;

// Twelve words with a valid checksum, in lower case and single-spaced. That is also the form
// reveal_recovery_text gives back, so the tests can compare against this constant directly.
constexpr std::string_view kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
// Valid like kPhrase, so it gets past parsing and fails only when the sealed recovery key is
// opened with it.
constexpr std::string_view kOtherPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
// The older form of recovery text: 64 hex digits, which is 32 bytes. The first half is upper case
// and the second lower, so one constant covers both and RevealLegacyCode can show that the result
// is all lower case.
constexpr std::string_view kLegacy = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
constexpr std::string_view kNotebook = R"({"notes":[],"sort":"updated"})";

// Copies the bytes into an ordinary string so that gtest can compare and print them. Suitable for
// test data only, since the copy is outside the SecureBytes buffer.
std::string as_string(const SecureBytes& b) {
  return {b.begin(), b.end()};
}

using testing::TempDir;

// Replaces a file that already exists. Binary mode keeps line ends as given, and the stream is
// closed on return, so the whole content is on disk before a test reads it.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Vault, CreateOpenAndSizes) {
  const VaultKey key = new_vault_key();
  const auto vault = create_vault_document(bytes_of(kNotebook), key, kPhrase).value();
  EXPECT_EQ(vault.version, 1);
  EXPECT_EQ(vault.id.bytes[6] >> 4, 4);  // random version 4 UUID
  // The top two bits of byte 8 must be 10, the standard UUID variant, so the byte lies between
  // 0x80 and 0xBF.
  EXPECT_EQ((vault.id.bytes[8] & 0xC0), 0x80);
  // Sealing adds 28 bytes for nonce and tag. The 32-byte vault key gives 32 + 28 = 60, the 16
  // bytes behind a twelve-word phrase give 44, and the 29 bytes of kNotebook give 57.
  EXPECT_EQ(vault.recovery.size(), 60u);
  ASSERT_TRUE(vault.sealed_recovery);
  EXPECT_EQ(vault.sealed_recovery->size(), 44u);
  EXPECT_EQ(vault.payload.size(), kNotebook.size() + 28);
  EXPECT_EQ(as_string(open_vault_payload(vault, key).value()), kNotebook);
  EXPECT_EQ(unlock_with_recovery(vault, kPhrase).value(), key);

  const auto legacy = create_vault_document(bytes_of(kNotebook), key, kLegacy).value();
  // A legacy code stands for 32 bytes where a phrase stands for 16, so its backup is 32 + 28 = 60
  // bytes long.
  EXPECT_EQ(legacy.sealed_recovery->size(), 60u);
  // The added new line stands for a pasted code: white space at the end must not change the key
  // derived from it.
  EXPECT_EQ(unlock_with_recovery(legacy, std::string(kLegacy) + "\n").value(), key);
}

TEST(Vault, CreateRefusesBadRecoveryText) {
  const VaultKey key = new_vault_key();
  // Two words are neither a phrase nor a hex code, so the text is refused before any checksum is
  // considered.
  EXPECT_EQ(create_vault_document({}, key, "one two").error().kind, CoreErrorKind::InvalidRecoveryCode);
  // Each "zoo" is in the word list and the count is right, so only the checksum can fail. The
  // separate error kind lets a caller tell a mistyped phrase from text of the wrong form.
  EXPECT_EQ(create_vault_document({}, key, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo").error().kind,
            CoreErrorKind::InvalidChecksum);
}

TEST(Vault, NewPhraseVault) {
  const VaultKey key = new_vault_key();
  const auto made = create_vault_with_new_phrase(bytes_of(kNotebook), key).value();
  // Eleven single spaces mean twelve words.
  EXPECT_EQ(std::count(made.phrase.view().begin(), made.phrase.view().end(), ' '), 11);
  EXPECT_EQ(unlock_with_recovery(made.vault, made.phrase.view()).value(), key);
  // The result holds an optional: value() takes the success and the arrow reaches the text inside,
  // which would be absent for a vault without a backup.
  EXPECT_EQ(reveal_recovery_text(made.vault, key).value()->view(), made.phrase.view());
}

TEST(Vault, ResealUsesFreshNonces) {
  const VaultKey key = new_vault_key();
  const auto vault = create_vault_document(bytes_of("a"), key, kPhrase).value();
  const auto a = reseal_vault_payload(vault, bytes_of(kNotebook), key).value();
  const auto b = reseal_vault_payload(vault, bytes_of(kNotebook), key).value();
  // Same text, key and id, so only the nonce can make the two payloads differ. A repeated nonce
  // under one key would weaken the sealing, which makes this inequality a rule to keep.
  EXPECT_NE(a.payload, b.payload);
  // Resealing replaces the payload alone. The id has to stay because the two recovery values are
  // bound to it; with a new id neither would open.
  EXPECT_EQ(a.recovery, vault.recovery);
  EXPECT_EQ(a.sealed_recovery, vault.sealed_recovery);
  EXPECT_EQ(a.id, vault.id);
  EXPECT_EQ(as_string(open_vault_payload(a, key).value()), kNotebook);
  EXPECT_EQ(as_string(open_vault_payload(b, key).value()), kNotebook);
}

TEST(Vault, PayloadBoundaries) {
  const VaultKey key = new_vault_key();
  auto vault = create_vault_document({}, key, kPhrase).value();
  // An empty text still seals to nonce and tag, so 28 bytes is the shortest valid payload. With
  // one byte less, opening must report an error and not read past the end.
  ASSERT_EQ(vault.payload.size(), 28u);
  EXPECT_TRUE(open_vault_payload(vault, key).value().empty());
  vault.payload.pop_back();
  EXPECT_EQ(open_vault_payload(vault, key).error().kind, CoreErrorKind::Crypto);
}

TEST(Vault, TamperTable) {
  const VaultKey key = new_vault_key();
  const auto vault = create_vault_document(bytes_of(kNotebook), key, kPhrase).value();
  // Every byte of the sealed payload: nonce, ciphertext and tag.
  for (std::size_t i = 0; i < vault.payload.size(); ++i) {
    // A new copy in each round keeps exactly one byte changed, so a failure names the position
    // that was not authenticated.
    auto bad = vault;
    bad.payload[i] ^= 0x80;
    EXPECT_EQ(open_vault_payload(bad, key).error().kind, CoreErrorKind::Crypto) << i;
  }
  // Every byte of the sealed recovery key.
  for (std::size_t i = 0; i < vault.recovery.size(); ++i) {
    auto bad = vault;
    bad.recovery[i] ^= 0x01;
    EXPECT_EQ(unlock_with_recovery(bad, kPhrase).error().kind, CoreErrorKind::Crypto) << i;
  }
  // Every byte of the backup.
  for (std::size_t i = 0; i < vault.sealed_recovery->size(); ++i) {
    auto bad = vault;
    (*bad.sealed_recovery)[i] ^= 0x01;
    EXPECT_EQ(reveal_recovery_text(bad, key).error().kind, CoreErrorKind::Crypto) << i;
  }
  // Truncated below 28 bytes.
  for (std::size_t n : {0u, 12u, 27u}) {
    auto bad = vault;
    bad.payload.resize(n);
    bad.recovery.resize(n);
    EXPECT_EQ(open_vault_payload(bad, key).error().kind, CoreErrorKind::Crypto);
    EXPECT_EQ(unlock_with_recovery(bad, kPhrase).error().kind, CoreErrorKind::Crypto);
  }
  // The sealed values bound to another vault id.
  auto moved = vault;
  // Byte 15 is outside the version and variant bits, so the id remains a well-formed UUID and only
  // its binding to the sealed values breaks.
  moved.id.bytes[15] ^= 1;
  EXPECT_EQ(open_vault_payload(moved, key).error().kind, CoreErrorKind::Crypto);
  EXPECT_EQ(unlock_with_recovery(moved, kPhrase).error().kind, CoreErrorKind::Crypto);
  EXPECT_EQ(reveal_recovery_text(moved, key).error().kind, CoreErrorKind::Crypto);
  // Values swapped between the members (labels differ).
  auto swapped = vault;
  // The backup is sealed under the same vault key and id as the payload, so the label is the one
  // thing that stops it from opening here.
  swapped.payload.assign(vault.sealed_recovery->begin(), vault.sealed_recovery->end());
  EXPECT_EQ(open_vault_payload(swapped, key).error().kind, CoreErrorKind::Crypto);
  // Another vault's phrase, another key.
  EXPECT_EQ(unlock_with_recovery(vault, kOtherPhrase).error().kind, CoreErrorKind::Crypto);
  EXPECT_EQ(open_vault_payload(vault, new_vault_key()).error().kind, CoreErrorKind::Crypto);
  // Another vault's payload under this vault's id.
  const auto other = create_vault_document(bytes_of(kNotebook), key, kPhrase).value();
  auto mixed = vault;
  mixed.payload = other.payload;
  EXPECT_EQ(open_vault_payload(mixed, key).error().kind, CoreErrorKind::Crypto);
}

// Builds by hand a recovery value that opens correctly but holds five bytes instead of a vault
// key. The derived key and the label must be the ones unlock_with_recovery uses, or the result
// would be Crypto and the length check would never be reached.
TEST(Vault, RecoveredKeyOfWrongLengthIsInvalidRecoveryCode) {
  const VaultKey key = new_vault_key();
  auto vault = create_vault_document({}, key, kPhrase).value();
  const auto material = parse_recovery_input(kPhrase).value();
  // The vault id goes into the derivation along with the phrase, so this must be the id of the
  // vault that is unlocked below.
  const SecureBytes recovery_key = derive_recovery_key(material, vault.id);
  const auto label = recovery_label(vault.id);
  vault.recovery =
      seal_with_random_nonce(SealKey::create(recovery_key).value(), bytes_of("short"),
                             std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()))
          .value();
  EXPECT_EQ(unlock_with_recovery(vault, kPhrase).error().kind, CoreErrorKind::InvalidRecoveryCode);
}

TEST(Vault, VersionIsChecked) {
  const VaultKey key = new_vault_key();
  auto vault = create_vault_document(bytes_of(kNotebook), key, kPhrase).value();
  vault.version = 2;
  EXPECT_EQ(open_vault_payload(vault, key).error().kind, CoreErrorKind::UnsupportedVaultVersion);
  EXPECT_EQ(unlock_with_recovery(vault, kPhrase).error().kind, CoreErrorKind::UnsupportedVaultVersion);
  // The text is unusable too, yet the version error wins: the version is checked before the
  // recovery text is parsed. A user with a newer file is therefore not told that the phrase is
  // wrong.
  EXPECT_EQ(unlock_with_recovery(vault, "garbage").error().kind, CoreErrorKind::UnsupportedVaultVersion);
  // Writing does not check the version, which lets the test produce a version 2 document for the
  // two readers.
  const std::string bytes = encode_vault_document(vault).value();
  EXPECT_EQ(parse_vault_document(bytes).error().kind, CoreErrorKind::UnsupportedVaultVersion);
  // Reseal and reveal do not look at the version.
  EXPECT_TRUE(reseal_vault_payload(vault, {}, key));
  EXPECT_TRUE(reveal_recovery_text(vault, key));
  TempDir dir;
  write_file(dir.path() / "v2.tarnixvault", bytes);
  EXPECT_EQ(read_vault_file(dir.path() / "v2.tarnixvault").error().kind,
            CoreErrorKind::UnsupportedVaultVersion);
}

TEST(Vault, VerifyAndStoreBackup) {
  const VaultKey key = new_vault_key();
  auto vault = create_vault_document(bytes_of(kNotebook), key, kPhrase).value();
  // Turns the document into one without a backup. Revealing then succeeds with an empty optional,
  // so callers must tell "no backup" from an error.
  vault.sealed_recovery.reset();
  EXPECT_EQ(reveal_recovery_text(vault, key).value(), std::nullopt);
  EXPECT_EQ(reveal_recovery_words(vault, key).value(), std::nullopt);

  const auto stored = verify_recovery_and_store_backup(vault,
                                                       "LEGAL winner thank year wave sausage worth useful "
                                                       "legal winner thank yellow",
                                                       key)
                          .value();
  // Only the backup is added. The payload and the sealed recovery key are carried over byte for
  // byte, with no resealing.
  EXPECT_EQ(stored.payload, vault.payload);
  EXPECT_EQ(stored.recovery, vault.recovery);
  // The phrase was typed with "LEGAL" in capitals but comes back in lower case, so the backup
  // keeps the phrase's value and not the typed spelling.
  EXPECT_EQ(reveal_recovery_text(stored, key).value()->view(), kPhrase);
  const auto words = reveal_recovery_words(stored, key).value().value();
  ASSERT_EQ(words.size(), 12u);
  EXPECT_EQ(words[11].view(), "yellow");

  // An existing backup is replaced.
  const auto again = verify_recovery_and_store_backup(stored, kPhrase, key).value();
  // The phrase is the same, but the backup is sealed again with a fresh nonce, so its bytes
  // differ.
  EXPECT_NE(again.sealed_recovery, stored.sealed_recovery);

  // Three different failures. Here the phrase opens the recovery value, but the key inside is not
  // the one passed in. kOtherPhrase parses but opens nothing, which gives Crypto, and "abc" is not
  // a recovery text at all.
  EXPECT_EQ(verify_recovery_and_store_backup(vault, kPhrase, new_vault_key()).error().kind,
            CoreErrorKind::InvalidRecoveryCode);
  EXPECT_EQ(verify_recovery_and_store_backup(vault, kOtherPhrase, key).error().kind, CoreErrorKind::Crypto);
  EXPECT_EQ(verify_recovery_and_store_backup(vault, "abc", key).error().kind,
            CoreErrorKind::InvalidRecoveryCode);
}

TEST(Vault, RevealLegacyCode) {
  const VaultKey key = new_vault_key();
  const auto vault = create_vault_document({}, key, kLegacy).value();
  EXPECT_EQ(reveal_recovery_text(vault, key).value()->view(),
            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  // A backup exists, but a hex code has no words, so the result is empty as it is for a vault
  // without a backup. Callers that need to tell the two apart must ask reveal_recovery_text.
  EXPECT_EQ(reveal_recovery_words(vault, key).value(), std::nullopt);
}

TEST(Vault, Fingerprint) {
  const VaultKey key = key_filled(0x42);
  const auto vault = create_vault_document({}, key, kPhrase).value();
  const std::string fp = vault_fingerprint(vault, key);
  // Four groups of four upper-case hex digits joined by " · " (U+00B7): 25 characters, 28 bytes.
  ASSERT_EQ(fp.size(), 28u);
  for (std::size_t g = 0; g < 4; ++g) {
    // A group and its separator take 4 + 4 = 8 bytes, because the middle dot is two bytes in
    // UTF-8. The groups therefore start at bytes 0, 8, 16 and 24, and the last has no separator
    // after it.
    const std::string group = fp.substr(g * 8, 4);
    for (char c : group)
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << fp;
    if (g < 3) {
      EXPECT_EQ(fp.substr(g * 8 + 4, 4), " \xC2\xB7 ") << fp;
    }
  }
  EXPECT_EQ(vault_fingerprint(vault, key), fp);
  EXPECT_NE(vault_fingerprint(vault, key_filled(0x43)), fp);
}

TEST(VaultDocument, EncodeParseRoundTrip) {
  const VaultKey key = new_vault_key();
  const auto vault = create_vault_document(bytes_of(kNotebook), key, kPhrase).value();
  const std::string bytes = encode_vault_document(vault).value();
  EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos);
  // A rfind limited to position 0 is a "starts with" test. It fixes id as the first member of the
  // written form.
  EXPECT_EQ(bytes.rfind("{\"id\":\"", 0), 0u);
  EXPECT_EQ(parse_vault_document(bytes).value(), vault);
  // White space and member order are accepted.
  const std::string spaced = "\n { \"version\" : 1 ,\"payload\":\"" + json::encode_base64(vault.payload) +
                             "\", \"recovery\":\"" + json::encode_base64(vault.recovery) + "\",\"id\":\"" +
                             format_vault_id(vault.id) + "\"}\r\n";
  const auto parsed = parse_vault_document(spaced).value();
  EXPECT_EQ(parsed.payload, vault.payload);
  // The spaced text has no backup member, and the parsed document must show that as an empty
  // optional and not as an error.
  EXPECT_FALSE(parsed.sealed_recovery);
}

TEST(VaultDocument, MalformedDocuments) {
  const VaultKey key = new_vault_key();
  const auto vault = create_vault_document(bytes_of(kNotebook), key, kPhrase).value();
  const std::string good = encode_vault_document(vault).value();
  // Dropping the closing brace and adding a member repeats "version" at the top level. The value
  // is the same, so the repetition itself is what gets refused.
  const std::string dup = good.substr(0, good.size() - 1) + ",\"version\":1}";
  const std::string nested_dup = good.substr(0, good.size() - 1) + ",\"x\":{\"a\":1,\"a\":2}}";
  // The outer object counts as one level, so 32 arrays make 33 levels, the deepest accepted. The
  // 33 arrays of deep34 make 34 and are refused.
  std::string deep33 =
      good.substr(0, good.size() - 1) + ",\"x\":" + std::string(32, '[') + std::string(32, ']') + "}";
  std::string deep34 =
      good.substr(0, good.size() - 1) + ",\"x\":" + std::string(33, '[') + std::string(33, ']') + "}";
  struct Case {
    std::string bytes;
    CoreErrorKind kind;
  };
  // Some cases also fix the order of checks. "[]" gives Json because the top value is not an
  // object, while 200 nested arrays give JsonTooDeep although their top value is an array as well.
  const std::vector<Case> cases = {
      {"", CoreErrorKind::Json},
      {"{", CoreErrorKind::Json},
      {good + "x", CoreErrorKind::Json},
      {"[]", CoreErrorKind::Json},
      {"null", CoreErrorKind::Json},
      {dup, CoreErrorKind::DuplicateVaultMetadata},
      {deep34, CoreErrorKind::JsonTooDeep},
      {std::string(200, '[') + std::string(200, ']'), CoreErrorKind::JsonTooDeep},
      {"{\"version\":1,\"id\":\"x\",\"recovery\":\"\",\"payload\":\"\"}", CoreErrorKind::Json},
      {"\xFF", CoreErrorKind::Json},
  };
  for (const auto& c : cases) {
    const auto r = parse_vault_document(c.bytes);
    ASSERT_FALSE(r) << c.bytes.substr(0, 80);
    EXPECT_EQ(r.error().kind, c.kind) << c.bytes.substr(0, 80) << " -> " << core_error_text(r.error());
  }
  // Nested repetition of an unknown member and 33 levels pass.
  EXPECT_TRUE(parse_vault_document(nested_dup));
  EXPECT_TRUE(parse_vault_document(deep33));
  EXPECT_TRUE(parse_vault_document(good + " \n\t\r"));
}

// The direct writer gives the canonical writer's bytes, and every other
// spelling of the same document still reads (by the general reader) to the
// same record as the written form.
TEST(VaultDocument, DirectWriterAndReaderMatchTheCanonicalRoad) {
  const VaultKey key = new_vault_key();
  std::vector<NotebookVault> vaults;
  // Sealed sizes are 28 bytes larger, so 0, 1 and 2 become 28, 29 and 30 bytes and give base64
  // with two, one and no padding characters. 70000 covers a long payload.
  for (const std::size_t size : {0, 1, 2, 3, 100, 70000}) {
    std::vector<std::uint8_t> payload(size);
    fill_random(payload);
    vaults.push_back(create_vault_document(payload, key, kPhrase).value());
  }
  NotebookVault no_backup = vaults.back();
  no_backup.sealed_recovery.reset();
  vaults.push_back(no_backup);
  // A backup that is present but empty must stay distinct from a missing one through writing and
  // reading; no_backup covers the other side.
  NotebookVault empty_backup = vaults.front();
  empty_backup.sealed_recovery = std::vector<std::uint8_t>();
  vaults.push_back(empty_backup);
  for (const NotebookVault& vault : vaults) {
    SCOPED_TRACE(vault.payload.size());
    const std::string canonical = to_canonical_json(notebook_vault_to_value(vault), true);
    EXPECT_EQ(encode_vault_document(vault).value(), canonical);
    EXPECT_EQ(parse_vault_document(canonical).value(), vault);

    std::string lower_id = canonical;
    const std::string id = vault.id.to_upper();
    std::string id_lower = id;
    for (char& c : id_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lower_id.replace(lower_id.find(id), id.size(), id_lower);
    std::string spaced = canonical;
    spaced.insert(1, " ");
    std::string unescaped = canonical;
    // Each round removes the backslash, so position at now holds the slash and the search can go
    // on from there without skipping anything.
    for (std::size_t at = unescaped.find("\\/"); at != std::string::npos; at = unescaped.find("\\/", at))
      unescaped.erase(at, 1);
    for (const std::string& other : {lower_id, spaced, unescaped})
      EXPECT_EQ(parse_vault_document(other).value(), vault);
  }
  // A wrong version or padding is judged by the general reader, as before.
  std::string wrong_version = encode_vault_document(vaults[0]).value();
  // The written form ends in "version":1}, so the second character from the end is the version
  // digit.
  wrong_version.replace(wrong_version.size() - 2, 1, "2");
  EXPECT_EQ(parse_vault_document(wrong_version).error().kind, CoreErrorKind::UnsupportedVaultVersion);
  std::string spaced_base64 = encode_vault_document(vaults[4]).value();
  // 11 is the length of "payload":" with its quotes, so the space lands just before the first
  // base64 character. White space inside base64 is skipped, and the document reads the same.
  spaced_base64.insert(spaced_base64.find("\"payload\":\"") + 11, " ");
  EXPECT_EQ(parse_vault_document(spaced_base64).value(), vaults[4]);
  std::string foreign = spaced_base64;
  // Puts "-" in place of the space inserted above. It is not in the standard base64 alphabet, so
  // what passed as white space now fails.
  foreign.replace(foreign.find("\"payload\":\"") + 11, 1, "-");
  EXPECT_EQ(parse_vault_document(foreign).error().kind, CoreErrorKind::Json);
}

TEST(VaultFile, ReadErrors) {
  TempDir dir;
  const VaultKey key = new_vault_key();
  const auto vault = create_vault_document(bytes_of(kNotebook), key, kPhrase).value();
  const std::string good = encode_vault_document(vault).value();
  write_file(dir.path() / "good.tarnixvault", good);
  EXPECT_EQ(read_vault_file(dir.path() / "good.tarnixvault").value(), vault);

  write_file(dir.path() / "dup.tarnixvault", good.substr(0, good.size() - 1) + ",\"version\":1}");
  // parse_vault_document reports DuplicateVaultMetadata for this same text. Reading from a file
  // turns it into NotAVaultFile, whereas an unsupported version keeps its own kind, as
  // VersionIsChecked shows.
  EXPECT_EQ(read_vault_file(dir.path() / "dup.tarnixvault").error().kind, CoreErrorKind::NotAVaultFile);
  write_file(dir.path() / "empty.tarnixvault", "");
  EXPECT_EQ(read_vault_file(dir.path() / "empty.tarnixvault").error().kind, CoreErrorKind::NotAVaultFile);
  write_file(dir.path() / "notes.json", R"({"notes":[]})");
  EXPECT_EQ(read_vault_file(dir.path() / "notes.json").error().kind, CoreErrorKind::NotAVaultFile);
  const auto missing = read_vault_file(dir.path() / "missing.tarnixvault");
  EXPECT_EQ(missing.error().kind, CoreErrorKind::Io);
  EXPECT_EQ(core_error_text(missing.error()).rfind("I/O error: ", 0), 0u);
  EXPECT_EQ(read_vault_file(dir.path()).error().kind, CoreErrorKind::Io);  // a folder
}

TEST(VaultFile, SizeLimitBoundary) {
  TempDir dir;
  const VaultKey key = new_vault_key();
  const auto vault = create_vault_document(bytes_of(kNotebook), key, kPhrase).value();
  std::string bytes = encode_vault_document(vault).value();
  // Padding brings a valid document to exactly the limit, so size is the only thing under test.
  // This needs kVaultFileLimit to be larger than the document, or resize would cut it short.
  bytes.resize(kVaultFileLimit, ' ');  // valid: white space after the value
  write_file(dir.path() / "limit.tarnixvault", bytes);
  EXPECT_EQ(read_vault_file(dir.path() / "limit.tarnixvault").value(), vault);
  bytes.push_back(' ');
  write_file(dir.path() / "over.tarnixvault", bytes);
  EXPECT_EQ(read_vault_file(dir.path() / "over.tarnixvault").error().kind, CoreErrorKind::VaultFileTooLarge);
}

TEST(VaultFile, ExportFileName) {
  using namespace std::chrono;
  EXPECT_EQ(default_export_file_name(year(2026) / January / 2), "Tarnixleaf Vault 2026-01-02.tarnixvault");
  // A year below 1000 is padded to four digits, which keeps the names equally long and in date
  // order when sorted.
  EXPECT_EQ(default_export_file_name(year(987) / December / 31), "Tarnixleaf Vault 0987-12-31.tarnixvault");
  const std::string today = default_export_file_name_today();
  // The date changes from day to day, so only the length and the fixed beginning can be checked.
  EXPECT_EQ(today.size(), std::string("Tarnixleaf Vault 2026-01-02.tarnixvault").size());
  EXPECT_EQ(today.rfind("Tarnixleaf Vault ", 0), 0u);
}

}  // namespace
}  // namespace tarnix
