/*
 * Pins down the JSON form of the unlock configuration: what the readers accept, what they fill in,
 * how they word a refusal and the exact text the encoder writes. Most inputs are put together by
 * config() and main_entry(), which wrap a varying fragment in an otherwise valid document, so a
 * refusal can be traced to that fragment. Accepted documents are compared as records and as
 * encoded text, and refused ones by error kind or by a part of the message.
 */
#include "core/vault/unlock_config.hpp"

#include <gtest/gtest.h>

#include "core/vault/canonical_json.hpp"
#include "core/vault/pin.hpp"

namespace tarnix {
namespace {

// The 24 base64 characters of the salt, two of them padding, stand for 16 bytes. The slash in the
// wrapped key is there to show how the encoder escapes it.
constexpr std::string_view kSlot = R"({"iter":200000,"salt":"AAECAwQFBgcICQoLDA0ODw==","wrappedKey":"/w=="})";

// The rest is pasted in behind the main entry, so it has to bring its own leading comma: a rest of
// ,"decoy":null gives {"version":1,"main":...,"decoy":null}.
std::string config(std::string_view main, std::string_view rest = "") {
  return std::string(R"({"version":1,"main":)") + std::string(main) + std::string(rest) + "}";
}
// The slot text follows the same rule as the rest in config(): leading comma included. The id is
// in upper case so that the encoder's lower-casing shows.
std::string main_entry(std::string_view slot = "") {
  return std::string(R"({"vaultID":"8A6E0804-2BD0-4672-B79D-D97027F9071A")") + std::string(slot) + "}";
}

TEST(UnlockConfigRecord, DefaultsAndWriteBack) {
  const auto c = read_unlock_config_text(config(main_entry())).value();
  EXPECT_FALSE(c.main.pin_slot);
  EXPECT_FALSE(c.decoy);
  EXPECT_EQ(c.biometric_target, BiometricTarget::None);
  EXPECT_FALSE(c.mac_allow_password_fallback);
  // Members come out in alphabetical order, whatever order they were read in. An absent pinSlot or
  // decoy is left out, while biometricTarget and macAllowPasswordFallback are written even when
  // they hold their defaults.
  EXPECT_EQ(
      encode_unlock_config(c).value(),
      R"({"biometricTarget":"none","macAllowPasswordFallback":false,"main":{"vaultID":"8a6e0804-2bd0-4672-b79d-d97027f9071a"},"version":1})");
  // A document with nothing but a version and a main id means the same as a newly made
  // configuration for that vault.
  EXPECT_EQ(c, initial_unlock_config(c.main.vault_id));
}

TEST(UnlockConfigRecord, FullDocumentRoundTrips) {
  const std::string text =
      config(main_entry(std::string(",\"pinSlot\":") + std::string(kSlot)),
             std::string(R"(,"decoy":{"vaultID":"00010203-0405-0607-0809-0a0b0c0d0e0f","pinSlot":)") +
                 std::string(kSlot) +
                 R"(,"adminWrappedKey":"AA=="},"biometricTarget":"decoy","macAllowPasswordFallback":true)");
  const auto c = read_unlock_config_text(text).value();
  ASSERT_TRUE(c.decoy);
  ASSERT_TRUE(c.main.pin_slot);
  EXPECT_EQ(c.main.pin_slot->iter, 200000u);
  EXPECT_EQ(c.main.pin_slot->salt.size(), 16u);
  EXPECT_EQ(c.biometric_target, BiometricTarget::Decoy);
  EXPECT_TRUE(c.mac_allow_password_fallback);
  const std::string encoded = encode_unlock_config(c).value();
  // The alphabetical order holds inside the nested objects too, so adminWrappedKey comes before
  // pinSlot and vaultID. Each slash is written as \/, which reads back as a plain slash.
  EXPECT_EQ(
      encoded,
      R"({"biometricTarget":"decoy","decoy":{"adminWrappedKey":"AA==","pinSlot":{"iter":200000,"salt":"AAECAwQFBgcICQoLDA0ODw==","wrappedKey":"\/w=="},"vaultID":"00010203-0405-0607-0809-0a0b0c0d0e0f"},"macAllowPasswordFallback":true,"main":{"pinSlot":{"iter":200000,"salt":"AAECAwQFBgcICQoLDA0ODw==","wrappedKey":"\/w=="},"vaultID":"8a6e0804-2bd0-4672-b79d-d97027f9071a"},"version":1})");
  // Both ways back, through text and through the value tree, have to give an equal record, so a
  // new field must be carried by both.
  EXPECT_EQ(parse_unlock_config(encoded).value(), c);
  EXPECT_EQ(read_unlock_config_value(unlock_config_to_value(c)).value(), c);
}

// Null means absent just for the main pinSlot and for decoy. The tests below refuse it for
// biometricTarget, for macAllowPasswordFallback and for the decoy's own pinSlot.
TEST(UnlockConfigRecord, NullsReadAsAbsent) {
  const auto c = read_unlock_config_text(config(main_entry(",\"pinSlot\":null"), ",\"decoy\":null")).value();
  EXPECT_FALSE(c.main.pin_slot);
  EXPECT_FALSE(c.decoy);
}

TEST(UnlockConfigRecord, BiometricTargetForms) {
  // Besides the plain string, an object with the variant as its single key and null as its value
  // is accepted.
  const auto obj =
      read_unlock_config_text(config(main_entry(), R"(,"biometricTarget":{"decoy":null})")).value();
  EXPECT_EQ(obj.biometric_target, BiometricTarget::Decoy);
  const auto main = read_unlock_config_text(config(main_entry(), R"(,"biometricTarget":"main")")).value();
  EXPECT_EQ(main.biometric_target, BiometricTarget::Main);
  // In turn: wrong letter case, null, a variant with content, two keys in one object, and a
  // number.
  for (std::string_view bad :
       {R"(,"biometricTarget":"Main")", R"(,"biometricTarget":null)", R"(,"biometricTarget":{"decoy":1})",
        R"(,"biometricTarget":{"main":null,"x":null})", R"(,"biometricTarget":3)"}) {
    EXPECT_FALSE(read_unlock_config_text(config(main_entry(), bad))) << bad;
  }
  const auto unknown = read_unlock_config_text(config(main_entry(), R"(,"biometricTarget":"Main")"));
  EXPECT_NE(unknown.error().message.find("unknown variant `Main`, expected one of `none`, `main`, `decoy`"),
            std::string::npos)
      << unknown.error().message;
  // Any other JSON type, null included, names the expected variant identifier.
  for (std::string_view bad : {R"(,"biometricTarget":3)", R"(,"biometricTarget":null)",
                               R"(,"biometricTarget":["main"])", R"(,"biometricTarget":true)"}) {
    const auto r = parse_unlock_config(config(main_entry(), bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, CoreErrorKind::Json);
    EXPECT_NE(core_error_text(r.error()).find("expected variant identifier"), std::string::npos)
        << core_error_text(r.error());
  }
  // The writer adds one key and value to an object the caller has already opened and still has to
  // close.
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  write_biometric_target_entry(w, "biometricTarget", BiometricTarget::Main);
  w.end_object();
  EXPECT_EQ(out, R"({"biometricTarget":"main"})");
}

TEST(UnlockConfigRecord, BiometricTargetArgument) {
  // Wraps a target the way the call arguments carry it: {"target": ...}.
  const auto args = [](json::Value target) {
    json::Value v;
    v.set("target", std::move(target));
    return v;
  };
  // The object form {"decoy": null} works in arguments just as it does in a stored document.
  json::Value as_key;
  as_key.set("decoy", nullptr);
  EXPECT_EQ(parse_biometric_target_arg(args(json::Value("decoy"))).value(), BiometricTarget::Decoy);
  EXPECT_EQ(parse_biometric_target_arg(args(as_key)).value(), BiometricTarget::Decoy);
  // The last two rows differ: an empty object has the right type but lacks the field, while a
  // default-made value is not an object at all.
  const std::vector<std::pair<json::Value, std::string_view>> bad = {
      {args(json::Value("Main")), "unknown variant `Main`, expected one of `none`, `main`, `decoy`"},
      {args(json::Value(3)), "expected variant identifier"},
      {args(json::Value(nullptr)), "expected variant identifier"},
      {json::Value(json::Object{}), "missing field `target`"},
      {json::Value(), "expected struct arguments"},
  };
  for (const auto& [value, message] : bad) {
    const auto r = parse_biometric_target_arg(value);
    ASSERT_FALSE(r) << message;
    EXPECT_NE(r.error().message.find(message), std::string::npos) << r.error().message;
  }
  // The lookup by key reports an unknown name as an empty result, not as an error, and is
  // case-sensitive too.
  EXPECT_EQ(biometric_target_from_key("main"), BiometricTarget::Main);
  EXPECT_FALSE(biometric_target_from_key("Main"));
}

TEST(UnlockConfigRecord, Refusals) {
  // A short array is refused with the number of fields of the struct: 5 for the whole document
  // (version, main, decoy, biometricTarget, macAllowPasswordFallback), 2 for main, 3 for a slot
  // and 3 for the decoy. For iter, 200000.0 is refused although it is a whole number, and so is
  // 4294967296, which is 2^32 and one more than an unsigned 32-bit count can hold.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"3", "struct UnlockConfig"},
      {"[1]", "struct UnlockConfig with 5 elements"},
      {"[]", "struct UnlockConfig with 5 elements"},
      {config("[]"), "struct MainUnlockEntry with 2 elements"},
      {config("7"), "struct MainUnlockEntry"},
      {config("null"), ""},
      {config(main_entry(R"(,"pinSlot":[1,"AA=="])")), "struct PinSlot with 3 elements"},
      {config(main_entry(R"(,"pinSlot":"x")")), "struct PinSlot"},
      {config(main_entry(),
              R"(,"decoy":{"vaultID":"00010203-0405-0607-0809-0a0b0c0d0e0f","adminWrappedKey":""})"),
       "missing field `pinSlot`"},
      {config(
           main_entry(),
           R"(,"decoy":{"vaultID":"00010203-0405-0607-0809-0a0b0c0d0e0f","pinSlot":null,"adminWrappedKey":""})"),
       ""},
      {config(main_entry(), R"(,"decoy":["00010203-0405-0607-0809-0a0b0c0d0e0f"])"),
       "struct DecoyUnlockEntry with 3 elements"},
      {config(main_entry(), R"(,"decoy":1)"), "struct DecoyUnlockEntry"},
      {config(main_entry(R"(,"pinSlot":{"iter":200000.0,"salt":"","wrappedKey":""})")), ""},
      {config(main_entry(R"(,"pinSlot":{"iter":-1,"salt":"","wrappedKey":""})")), ""},
      {config(main_entry(R"(,"pinSlot":{"iter":4294967296,"salt":"","wrappedKey":""})")), ""},
      {config(main_entry(), R"(,"macAllowPasswordFallback":null)"), ""},
      {R"({"main":)" + main_entry() + "}", "missing field `version`"},
  };
  for (const auto& [text, message] : cases) {
    const auto r = read_unlock_config_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().message.find(message), std::string::npos) << text << " -> " << r.error().message;
  }
  // The reader takes any count and salt length; opening the slot checks them.
  const auto low =
      read_unlock_config_text(config(main_entry(R"(,"pinSlot":{"iter":5000,"salt":"","wrappedKey":""})")));
  ASSERT_TRUE(low);
  EXPECT_EQ(low->main.pin_slot->iter, 5000u);
}

// Callers can tell an unsupported version, a repeated member and too deep nesting apart by kind.
// Broken syntax, a missing member and a wrong type all share the Json kind.
TEST(UnlockConfigDocument, ParseErrors) {
  const auto kind = [](std::string_view text) { return parse_unlock_config(text).error().kind; };
  EXPECT_EQ(kind(R"({"version":2,"main":)" + main_entry() + "}"), CoreErrorKind::UnsupportedVaultVersion);
  EXPECT_EQ(kind(R"({"version":1,"main":)" + main_entry() + R"(,"main":)" + main_entry() + "}"),
            CoreErrorKind::DuplicateVaultMetadata);
  // Well-formed brackets, 40 levels deep: the nesting alone earns the separate kind.
  EXPECT_EQ(kind(std::string(40, '[') + std::string(40, ']')), CoreErrorKind::JsonTooDeep);
  EXPECT_EQ(kind("{"), CoreErrorKind::Json);
  EXPECT_EQ(kind(""), CoreErrorKind::Json);
  EXPECT_EQ(kind(R"({"version":1})"), CoreErrorKind::Json);
  // The full error text puts "JSON error: " before the message and names both the value found and
  // the struct expected.
  const auto e = parse_unlock_config(R"({"version":1,"main":5})").error();
  EXPECT_EQ(e.kind, CoreErrorKind::Json);
  EXPECT_NE(core_error_text(e).find("JSON error: invalid type: integer `5`, expected struct MainUnlockEntry"),
            std::string::npos)
      << core_error_text(e);
  // Upper-case ids read and are written back lower-case.
  EXPECT_NE(encode_unlock_config(parse_unlock_config(config(main_entry())).value())->find("8a6e0804"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnix
