/*
 * Checks the text form in which S3 sync settings and an optional vault key travel between devices,
 * either as plain base64 or sealed under a PIN. Fixed fixtures supply the ids, key, settings, salt
 * and nonce, so the expected texts can be compared byte for byte. Helpers build a text, strip its
 * prefix to reach the JSON, or wrap hand-written JSON in a prefix again, which lets the table
 * tests alter one detail at a time. The last tests cover PIN generation and formatting, with a
 * scripted random source standing in for real draws, and the length of the authenticated label.
 */
#include "core/pairing/pairing_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <numeric>

#include "core/json/base64.hpp"
#include "core/json/writer.hpp"
#include "core/labels.hpp"
#include "core/pairing/pairing_documents.hpp"
#include "core/pairing/pairing_pin.hpp"
#include "core/util/crypto.hpp"
#include "tests/unit/core/s3/test_support.hpp"

namespace tarnix {
namespace {

using testing_support::bytes_of;

json::VaultId fixed_vault_id() {
  return *json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
}

// Bytes 0x40 to 0x5f in order. The golden texts depend on these values, so changing the start
// breaks the expected inner document and the sealed vector together.
VaultKey fixed_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x40});
  return VaultKey(bytes);
}

// Holds values as a user might type them: padded with spaces, an endpoint without a scheme,
// slashes around the prefix and an empty region. The encoder has to tidy them, for example "
// /team/a/ " becomes "team/a" and the empty region becomes "us-east-1".
S3SyncConfig fixed_config() {
  S3SyncConfig config;
  config.endpoint = " s3.example.test/ ";
  config.region = "";
  config.bucket = " notes ";
  config.prefix = " /team/a/ ";
  config.path_style = true;
  config.access_key_id = " AKIDEXAMPLE ";
  config.soft_quota_bytes = 1'000'000;
  config.notify_url = " wss://relay.example.test/x ";
  return config;
}

// The outer spaces are deliberate test data. Unlike the other settings, the secret must come
// through untrimmed, since a space may be part of it.
constexpr std::string_view kSecret = " secret/with+chars ";

// Sixteen bytes, 0 to 15. A fixed salt makes key derivation repeatable; the refusal test cuts it
// to 15 bytes to show that the length is checked.
std::array<std::uint8_t, 16> fixed_salt() {
  std::array<std::uint8_t, 16> salt{};
  std::iota(salt.begin(), salt.end(), std::uint8_t{0});
  return salt;
}

// Twelve bytes, 0x10 to 0x1b, the usual nonce size for AES-GCM. Reusing one nonce with the same
// key is acceptable only because these are test texts.
std::array<std::uint8_t, 12> fixed_nonce() {
  std::array<std::uint8_t, 12> nonce{};
  std::iota(nonce.begin(), nonce.end(), std::uint8_t{0x10});
  return nonce;
}

// Uses EXPECT rather than ASSERT because ASSERT returns from the function without a value and so
// needs a void function. On failure the test is marked failed and an empty string comes back. The
// view is copied into a string because its owner, text, ends with this call.
std::string plain_text(PairingMode mode) {
  const VaultKey key = fixed_key();
  auto text = build_pairing_payload(mode, fixed_vault_id(), &key, fixed_config(), kSecret);
  EXPECT_TRUE(text.has_value());
  return text ? std::string(text->view()) : std::string();
}

// Passes the fixed salt and nonce, so equal arguments give an equal text. The default PIN is the
// one the opening tests use.
std::string sealed_text(PairingMode mode, std::string_view pin = "123456") {
  const VaultKey key = fixed_key();
  auto text = seal_pairing_document(mode, fixed_vault_id(), &key, fixed_config(), kSecret, pin, fixed_salt(),
                                    fixed_nonce());
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// Drops the first prefix_length characters and decodes the rest. The caller must pass the length
// matching the kind of text: "tarnixleaf-sync:v2:full:" and the sync form have 24 characters, the
// sealed form has 26.
std::string body_json(std::string_view text, std::size_t prefix_length) {
  auto bytes = decode_pairing_base64(text.substr(prefix_length));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Wraps arbitrary JSON without validating it, so a test can offer bodies that the real encoder
// would refuse to produce.
std::string plain_of(PairingMode mode, std::string_view json) {
  return std::string(kPairingPrefix) + std::string(pairing_mode_word(mode)) + ":" +
         encode_pairing_base64(bytes_of(json));
}

std::string sealed_of(std::string_view json) {
  return std::string(kPairingPrefix) + "sealed:" + encode_pairing_base64(bytes_of(json));
}

// Expects opening to fail and returns the kind of failure. If opening succeeds, error() must not
// be called, so Other is returned and the caller's comparison with a specific kind fails as well.
CoreErrorKind open_error(std::string_view text, std::optional<std::string_view> pin = std::nullopt) {
  auto opened = open_pairing_payload(text, pin);
  EXPECT_FALSE(opened.has_value()) << text;
  return opened ? CoreErrorKind::Other : opened.error().kind;
}

TEST(PairingText, InnerDocumentIsCanonicalAndNormalised) {
  const std::string text = plain_text(PairingMode::Full);
  ASSERT_TRUE(text.starts_with("tarnixleaf-sync:v2:full:"));
  // The emitted base64 carries no padding, although the decoder also accepts padded text.
  EXPECT_EQ(text.find('='), std::string::npos);
  // Members are sorted by name at both levels and slashes stay unescaped. The vault key inside
  // keeps standard padded base64, while the outer body does not.
  EXPECT_EQ(
      body_json(text, 24),
      R"({"s3":{"accessKeyId":"AKIDEXAMPLE","bucket":"notes","endpoint":"https://s3.example.test",)"
      R"("notifyUrl":"wss://relay.example.test/x","pathStyle":true,"prefix":"team/a","region":"us-east-1",)"
      R"("secretAccessKey":" secret/with+chars ","softQuotaBytes":1000000},"v":2,)"
      R"("vaultID":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",)"
      R"("vaultKey":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8="})");
  const std::string sync = plain_text(PairingMode::Sync);
  EXPECT_TRUE(sync.starts_with("tarnixleaf-sync:v2:sync:"));
  // The helper passes a key in both modes, so its absence here shows that sync mode drops it
  // instead of refusing it.
  EXPECT_EQ(body_json(sync, 24).find("vaultKey"), std::string::npos);
}

// A zero quota and a blank notify address remove their members altogether, whereas a prefix that
// trims down to nothing is still written as an empty string. A null key is allowed because sync
// mode does not carry one.
TEST(PairingText, OptionalMembersLeftOut) {
  S3SyncConfig config = fixed_config();
  config.soft_quota_bytes = 0;
  config.notify_url = "   ";
  config.prefix = "///";
  config.region = " eu-west-1 ";
  auto text = build_pairing_payload(PairingMode::Sync, fixed_vault_id(), nullptr, config, kSecret);
  ASSERT_TRUE(text.has_value());
  const std::string json = body_json(text->view(), 24);
  EXPECT_EQ(json.find("softQuotaBytes"), std::string::npos);
  EXPECT_EQ(json.find("notifyUrl"), std::string::npos);
  EXPECT_NE(json.find(R"("prefix":"")"), std::string::npos);
  EXPECT_NE(json.find(R"("region":"eu-west-1")"), std::string::npos);
}

TEST(PairingText, R2EndpointGetsRegionAuto) {
  S3SyncConfig config = fixed_config();
  // The capital R shows that the host is matched without regard to case. The region in the fixture
  // is empty, so "auto" comes from the endpoint alone.
  config.endpoint = "https://acct.R2.cloudflarestorage.com";
  auto text = build_pairing_payload(PairingMode::Sync, fixed_vault_id(), nullptr, config, kSecret);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(body_json(text->view(), 24).find(R"("region":"auto")"), std::string::npos);
}

TEST(PairingText, EncodingRefusals) {
  const VaultKey key = fixed_key();
  EXPECT_EQ(encode_pairing_payload(PairingMode::Full, fixed_vault_id(), nullptr, fixed_config(), kSecret)
                .error()
                .kind,
            CoreErrorKind::InvalidPairingFormat);
  // The secret is not trimmed, but an empty one is still refused.
  EXPECT_EQ(
      encode_pairing_payload(PairingMode::Full, fixed_vault_id(), &key, fixed_config(), "").error().kind,
      CoreErrorKind::InvalidPairingFormat);
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // three lambdas would have different types and could not share one initializer list. Each change
  // leaves a required field empty once spaces and slashes are stripped.
  for (auto change : {+[](S3SyncConfig& c) { c.endpoint = " / "; }, +[](S3SyncConfig& c) { c.bucket = "  "; },
                      +[](S3SyncConfig& c) { c.access_key_id = "\t"; }}) {
    S3SyncConfig config = fixed_config();
    change(config);
    EXPECT_EQ(
        encode_pairing_payload(PairingMode::Sync, fixed_vault_id(), nullptr, config, kSecret).error().kind,
        CoreErrorKind::InvalidPairingFormat);
  }
  // The PIN is looked at first.
  EXPECT_EQ(seal_pairing_document(PairingMode::Full, fixed_vault_id(), nullptr, S3SyncConfig{}, "", "12",
                                  fixed_salt(), fixed_nonce())
                .error()
                .kind,
            CoreErrorKind::InvalidPairingPin);
  const auto salt = fixed_salt();
  // Here the rest is valid, including the four-digit PIN, so the 15-byte salt is what causes the
  // refusal.
  EXPECT_EQ(seal_pairing_document(PairingMode::Full, fixed_vault_id(), &key, fixed_config(), kSecret, "1234",
                                  std::span(salt).first(15), fixed_nonce())
                .error()
                .kind,
            CoreErrorKind::InvalidPairingFormat);
}

TEST(PairingText, PlainRoundTripKeepsCarriedValues) {
  for (const PairingMode mode : {PairingMode::Full, PairingMode::Sync}) {
    // Whitespace picked up when copying, such as a tab in front or a line ending behind, must not
    // stop the text from opening.
    const std::string text = "\t " + plain_text(mode) + "\r\n";
    auto payload = open_pairing_payload(text, "999");  // a PIN is ignored for plain text
    ASSERT_TRUE(payload.has_value()) << core_error_text(payload.error());
    EXPECT_EQ(payload->mode, mode);
    EXPECT_EQ(payload->vault_id, fixed_vault_id());
    EXPECT_EQ(payload->secret_access_key.view(), kSecret);
    EXPECT_EQ(payload->config.access_key_id, "AKIDEXAMPLE");
    EXPECT_EQ(payload->config.endpoint, "https://s3.example.test");
    EXPECT_EQ(payload->config.soft_quota_bytes, 1'000'000);
    EXPECT_EQ(payload->config.notify_url, "wss://relay.example.test/x");
    // The key is present exactly when the mode is full, so a receiver can rely on the mode to know
    // whether to expect one.
    EXPECT_EQ(payload->vault_key.has_value(), mode == PairingMode::Full);
    if (payload->vault_key) {
      EXPECT_TRUE(*payload->vault_key == fixed_key());
    }
  }
}

TEST(PairingText, SealedGoldenVector) {
  // Pins the pairing label, the canonical writer and the PBKDF2/AES-GCM use.
  const std::string text = sealed_text(PairingMode::Full);
  EXPECT_EQ(text,
            "tarnixleaf-sync:v2:sealed:"
            "eyJjaXBoZXJ0ZXh0IjoiVlQxcFAwMXlBM2tnUmtWMkZCQm9Sem5oVTFqZG05RThoTlNtN1dqbS9HOGw3K3FMUFN3dkUzVWwv"
            "cXBBNVkzSkc1dHZCQytlR1pZb3hHeGROQmxndERRcE9EYjRFMHhDWGhueURPUldxTnE1RGdWTkxXRU1KRExZdGJ6UEZwUDBU"
            "WUxlT2Z4WGdoeG04N0l2bE8yVVFLd2loK1FZaWsxa0tkV285Z1drbmdNSkJiN3FkTXRQaUtFWkdmSzJwMXZGTzhDM3ZUNm9o"
            "c3FXZ25lYXluQkZWUWpkQ2gxZDZZWVlyWGJIdnB1WnYrdXhWRklNZjZLbWxFRTAxRW9LVlJsdDhNbm4rUEUvNkE5Uko1QVZ6"
            "SXdPWjY3L2pRS2RhMEU2S1NCYnBSRk1uUmE4UzhvQlQrUnYwNHVJT3RUM2V6RDE0MDhRdkMxQzIzanRYeG5wc1o1YU1nek41"
            "bi94anVjZ09qOGFTUUJTSXBlTFZzODdMMG9MRTJseVBzeCsyUjI2MUZVNnRHM3dBU1lsV2JZU201NWZwZHZYRlhWeEtTMnZG"
            "aVZNZitROFZuS2pWeW1ya2dNNVlQaERHSEMxaDVOMmlTem10UTRTUmZHT2VtMFRrSjNTcTI1QmVFVzdsNk5RY09UQXZsMDdN"
            "amlMdkNPUm44R0xUQlFTSks1TyIsIml0ZXIiOjIwMDAwMCwibW9kZSI6ImZ1bGwiLCJub25jZSI6IkVCRVNFeFFWRmhjWUdS"
            "b2IiLCJzYWx0IjoiQUFFQ0F3UUZCZ2NJQ1FvTERBME9Edz09IiwidiI6Mn0");
  auto parsed = parse_pairing_text(text);
  ASSERT_TRUE(parsed.has_value());
  const auto* sealed = std::get_if<SealedPairingText>(&*parsed);
  ASSERT_NE(sealed, nullptr);
  EXPECT_EQ(sealed->mode, PairingMode::Full);
  // Recognition needs no PIN. It keeps the whole text, prefix included, so the same string can be
  // handed on for opening once the PIN is known.
  EXPECT_EQ(sealed->text, text);
}

TEST(PairingText, SealedOpensWithTheDigitsHoweverTyped) {
  const std::string text = sealed_text(PairingMode::Full);
  // Opening reduces what was typed to its digits, so these four spellings derive the same key.
  for (std::string_view pin : {"123456", "123 456", "12-34-56", " 1 2 3 4 5 6 "}) {
    auto payload = open_pairing_payload(text, pin);
    ASSERT_TRUE(payload.has_value()) << pin << ": " << core_error_text(payload.error());
    EXPECT_EQ(payload->mode, PairingMode::Full);
    EXPECT_EQ(payload->secret_access_key.view(), kSecret);
  }
  // The three kinds of PIN trouble stay apart: no digits at all asks for a PIN, three digits are
  // too few to try, and a well-formed but different PIN fails only when decrypting.
  EXPECT_EQ(open_error(text), CoreErrorKind::PairingPinRequired);
  EXPECT_EQ(open_error(text, " - "), CoreErrorKind::PairingPinRequired);
  EXPECT_EQ(open_error(text, "123"), CoreErrorKind::InvalidPairingPin);
  EXPECT_EQ(open_error(text, "654321"), CoreErrorKind::WrongPairingPinOrCorrupted);
}

TEST(PairingText, TwoSealsDifferAndBothOpen) {
  const VaultKey key = fixed_key();
  // This variant takes no salt or nonce, so equal inputs still yield different texts. Both open
  // because each text carries the values it was sealed with.
  auto a = seal_pairing_payload(PairingMode::Sync, fixed_vault_id(), &key, fixed_config(), kSecret, "4321");
  auto b = seal_pairing_payload(PairingMode::Sync, fixed_vault_id(), &key, fixed_config(), kSecret, "4321");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  for (const std::string& text : {*a, *b}) {
    auto payload = open_pairing_payload(text, "4321");
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->mode, PairingMode::Sync);
    EXPECT_FALSE(payload->vault_key.has_value());  // never carried in sync mode
  }
}

// The sealed document of the golden text, member by member, to build variants.
std::map<std::string, std::string> sealed_members() {
  const std::string json = body_json(sealed_text(PairingMode::Full), 26);
  auto doc = read_sealed_document(bytes_of(json));
  EXPECT_TRUE(doc.has_value());
  return {{"v", std::to_string(doc->v)},       {"mode", "\"" + doc->mode + "\""},
          {"iter", std::to_string(doc->iter)}, {"salt", "\"" + doc->salt + "\""},
          {"nonce", "\"" + doc->nonce + "\""}, {"ciphertext", "\"" + doc->ciphertext + "\""}};
}

// Joins the members in the map's sorted order, so an unchanged map produces sorted members like
// the sealer's own document. A size above 1 means that something follows the opening brace and a
// comma is due.
std::string sealed_with(std::map<std::string, std::string> members) {
  std::string json = "{";
  for (const auto& [name, value] : members) {
    if (json.size() > 1) json += ",";
    json += "\"" + name + "\":" + value;
  }
  return sealed_of(json + "}");
}

TEST(PairingText, SealedDocumentTable) {
  struct Row {
    std::string_view member;
    std::string value;
    std::optional<CoreErrorKind> recognise;  // none: recognised as sealed
    std::optional<CoreErrorKind> open;       // none: opens with the PIN
  };
  const auto F = CoreErrorKind::InvalidPairingFormat;
  const auto W = CoreErrorKind::WrongPairingPinOrCorrupted;
  // Counts from 10000 to 1000000 are accepted, both ends included; 9999 and 1000001 are refused
  // while reading. A changed count within the range derives another key, so the failure shows up
  // only on opening and looks the same as a wrong PIN.
  const Row rows[] = {
      {"v", "3", CoreErrorKind::UnsupportedPairingVersion, CoreErrorKind::UnsupportedPairingVersion},
      {"v", "\"2\"", F, F},
      {"iter", "9999", F, F},
      {"iter", "1000001", F, F},
      {"iter", "10000", std::nullopt, W},  // accepted, but the key differs
      {"iter", "1000000", std::nullopt, W},
      {"mode", "\"sync\"", std::nullopt, W},  // the mode word is bound by the AAD
      {"mode", "\"FULL\"", F, F},
      {"salt", "\"AAECAwQFBgcICQoLDA0O\"", F, F},  // 15 bytes
      {"nonce", "\"EBESExQVFhcYGRob\"", std::nullopt, std::nullopt},
      {"nonce", "\"EBESExQVFhcYGRo\"", F, F},                // not canonical base64
      {"ciphertext", "\"AAECAwQFBgcICQoLDA0ODw==\"", F, F},  // tag only
  };
  for (const Row& row : rows) {
    // Starts from a fresh valid document for each row, so changes do not pile up and a result
    // belongs to the one replaced member.
    auto members = sealed_members();
    members[std::string(row.member)] = row.value;
    const std::string text = sealed_with(members);
    auto parsed = parse_pairing_text(text);
    if (row.recognise) {
      ASSERT_FALSE(parsed.has_value()) << row.member << "=" << row.value;
      EXPECT_EQ(parsed.error().kind, *row.recognise) << row.member << "=" << row.value;
      // Reported even without a PIN.
      EXPECT_EQ(open_error(text), *row.recognise);
    } else {
      EXPECT_TRUE(parsed.has_value()) << row.member << "=" << row.value;
    }
    auto opened = open_pairing_payload(text, "123456");
    if (row.open) {
      ASSERT_FALSE(opened.has_value()) << row.member << "=" << row.value;
      EXPECT_EQ(opened.error().kind, *row.open) << row.member << "=" << row.value;
    } else {
      EXPECT_TRUE(opened.has_value()) << row.member << "=" << row.value;
    }
  }
}

TEST(PairingText, RecognitionTable) {
  const std::string full = plain_text(PairingMode::Full);
  const std::string body = full.substr(24);
  auto standard = json::encode_base64(*decode_pairing_base64(body));
  const std::string inner_start =
      R"({"v":2,"vaultID":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","s3":{"endpoint":"e",)"
      R"("region":"","bucket":"b","prefix":"","pathStyle":false,"accessKeyId":"k",)"
      R"("secretAccessKey":"s"}})";
  const std::string key32 = json::encode_base64(std::vector<std::uint8_t>(32, 7));
  const std::string key31 = json::encode_base64(std::vector<std::uint8_t>(31, 7));
  const std::string key33 = json::encode_base64(std::vector<std::uint8_t>(33, 7));
  // Inserts the text just before the closing brace, so an added member must bring its own leading
  // comma. An empty argument leaves the document as it is.
  auto inner = [&](std::string_view key_member) {
    std::string json = inner_start;
    json.insert(json.size() - 1, std::string(key_member));
    return json;
  };
  struct Row {
    std::string text;
    bool is_pairing;
    std::optional<CoreErrorKind> error;  // none: opens without PIN
  };
  const auto F = CoreErrorKind::InvalidPairingFormat;
  // The second column asks only about the prefix and mode word, matched with exact case; a damaged
  // body still counts as pairing text. The version row swaps the start of the document: substr(6)
  // skips {"v":2 and keeps the comma after it. A vault key must be exactly 32 bytes, is required
  // in full mode and is forbidden in sync mode. The vault id may come in braces and capitals.
  const Row rows[] = {
      {full, true, std::nullopt},
      {"tarnixleaf-sync:v2:full:" + standard, true, std::nullopt},  // standard alphabet, padded
      {"tarnixleaf-sync:v2:full:", true, F},                        // empty body
      {"tarnixleaf-sync:v2:full:" + body + "A", true, F},           // 4k+1 characters
      {"tarnixleaf-sync:v2:full:" + body.substr(0, 10) + " " + body.substr(10), true, F},
      {"TARNIXLEAF-SYNC:V2:full:" + body, false, F},
      {"tarnixleaf-transfer:v1:" + body, false, F},
      {"tarnixleaf-sync:v2:sealed", false, F},  // 25 characters
      {"tarnixleaf-sync:v2:FULL:" + body, false, F},
      {"short", false, F},
      {plain_of(PairingMode::Full, inner(R"(,"vaultKey":")" + key32 + "\"")), true, std::nullopt},
      {plain_of(PairingMode::Full, inner("")), true, F},
      {plain_of(PairingMode::Full, inner(R"(,"vaultKey":")" + key31 + "\"")), true, F},
      {plain_of(PairingMode::Full, inner(R"(,"vaultKey":")" + key33 + "\"")), true, F},
      {plain_of(PairingMode::Sync, inner(R"(,"vaultKey":")" + key32 + "\"")), true, F},
      {plain_of(PairingMode::Sync, inner("")), true, std::nullopt},
      {plain_of(PairingMode::Sync, R"({"v":3)" + inner_start.substr(6)), true,
       CoreErrorKind::UnsupportedPairingVersion},
      {plain_of(PairingMode::Sync, inner(R"(,"v":2)")), true, F},  // repeated member
      {plain_of(PairingMode::Sync,
                R"({"v":2,"vaultID":"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}","s3":{"endpoint":"e",)"
                R"("region":"","bucket":"b","prefix":"","pathStyle":false,"accessKeyId":"k",)"
                R"("secretAccessKey":"s"}} )"),
       true, std::nullopt},
      {plain_of(PairingMode::Sync,
                R"({"v":2,"vaultID":"nope","s3":{"endpoint":"e","region":"","bucket":"b",)"
                R"("prefix":"","pathStyle":false,"accessKeyId":"k","secretAccessKey":"s"}})"),
       true, F},
      {plain_of(PairingMode::Sync,
                R"({"v":2,"vaultID":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","s3":{"endpoint":"e",)"
                R"("region":"","bucket":" ","prefix":"","pathStyle":false,"accessKeyId":"k",)"
                R"("secretAccessKey":"s"}})"),
       true, F},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_pairing_payload(row.text), row.is_pairing) << row.text;
    auto opened = open_pairing_payload(row.text, std::nullopt);
    if (row.error) {
      ASSERT_FALSE(opened.has_value()) << row.text;
      EXPECT_EQ(opened.error().kind, *row.error) << row.text;
    } else {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(opened.has_value()) << row.text << ": " << core_error_text(opened.error());
    }
  }
}

TEST(PairingText, LenientBase64) {
  EXPECT_FALSE(decode_pairing_base64("").has_value());
  EXPECT_EQ(decode_pairing_base64("-_8")->size(), 2u);
  EXPECT_EQ(decode_pairing_base64("+/8=")->size(), 2u);
  EXPECT_EQ(decode_pairing_base64("+_8")->size(), 2u);  // mixed alphabets
  EXPECT_FALSE(decode_pairing_base64("AAAAA").has_value());
  // Two characters carry 12 bits for one byte, leaving four spare. B has the value 1, so a spare
  // bit is set and the text is refused.
  EXPECT_FALSE(decode_pairing_base64("AB").has_value());  // non-zero unused bits
  // The bits of 0xfb 0xff split into 62, 63 and 60, which the URL alphabet writes as "-", "_" and
  // "8".
  EXPECT_EQ(encode_pairing_base64(std::vector<std::uint8_t>{0xfb, 0xff}), "-_8");
}

TEST(PairingPin, GenerateFormatNormalise) {
  for (int i = 0; i < 50; ++i) {
    const SecureString pin = generate_pairing_pin();
    ASSERT_EQ(pin.size(), 6u);
    // Normalising keeps digits only, so an unchanged result proves that the generated PIN consists
    // of six digits.
    EXPECT_EQ(normalize_pairing_pin(pin.view()).view(), pin.view());
  }
  EXPECT_EQ(format_pairing_pin("123456").view(), "123 456");
  EXPECT_EQ(format_pairing_pin("12-34 56").view(), "123 456");
  // Only six digits are split into two groups. Other lengths come back as bare digits, even when
  // they were typed with a space.
  EXPECT_EQ(format_pairing_pin("1234567").view(), "1234567");
  EXPECT_EQ(format_pairing_pin("1 234").view(), "1234");
  // The escape takes exactly four hex digits and yields a letter, so the 3 after it remains a
  // digit of the PIN.
  EXPECT_EQ(normalize_pairing_pin(" a1b2\u00663-4 ").view(), "1234");
}

// A source that replays fixed 32-bit draws, to see the rejection of biased draws.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint32_t> draws) : draws_(std::move(draws)) {}
  void fill(std::span<std::uint8_t> out) override {
    const std::uint32_t v = draws_.at(next_++);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

 private:
  std::vector<std::uint32_t> draws_;
  std::size_t next_ = 0;
};

TEST(PairingPin, BiasedDrawsAreDrawnAgain) {
  ScriptedRandom zero({0});
  // Small values keep their leading zeros; the PIN is a string of fixed length, not a number.
  EXPECT_EQ(generate_pairing_pin(zero).view(), "000000");
  // 4294000000 is the first draw at or above the largest multiple of 10^6.
  ScriptedRandom biased({4'294'000'000u, 0xFFFFFFFFu, 4'293'999'999u});
  // The first two draws are rejected because values from 4294000000 up would favour low PINs. The
  // third is accepted, and 4293999999 modulo 1000000 is 999999.
  EXPECT_EQ(generate_pairing_pin(biased).view(), "999999");
}

TEST(PairingLabels, Lengths) {
  EXPECT_EQ(labels::kPairingAadLabel, "tarnixleaf/pairing/v2/");
  // The label has 22 characters and both mode words have four, which makes 26.
  EXPECT_EQ(labels::kPairingAadLabel.size() + 4, 26u);
}

}  // namespace
}  // namespace tarnix
