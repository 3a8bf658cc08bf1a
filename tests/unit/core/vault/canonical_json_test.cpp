/*
 * Feeds JSON texts to the canonical checker and compares the error kind, then checks the reader's
 * message and the exact bytes of the writer.
 */
#include "core/vault/canonical_json.hpp"

#include <gtest/gtest.h>

namespace tarnix {
namespace {

// Turns the result into an optional kind, where nullopt means that the text was accepted.
std::optional<CoreErrorKind> check(std::string_view text) {
  auto r = validate_canonical_json(text, kCanonicalMaxDepth, true);
  if (r) return std::nullopt;
  return r.error().kind;
}

TEST(CanonicalJson, CheckerMapsErrors) {
  struct Case {
    std::string text;
    std::optional<CoreErrorKind> kind;
  };
  const std::vector<Case> cases = {
      {std::string(33, '[') + std::string(33, ']'), std::nullopt},
      {std::string(34, '[') + std::string(34, ']'), CoreErrorKind::JsonTooDeep},
      {"{\"a\":" + std::string(32, '[') + std::string(32, ']') + "}", std::nullopt},
      {"{\"a\":" + std::string(33, '[') + std::string(33, ']') + "}", CoreErrorKind::JsonTooDeep},
      {R"({"id":1,"id":2})", CoreErrorKind::DuplicateVaultMetadata},
      {R"({"id":1,"\u0069d":2})", CoreErrorKind::DuplicateVaultMetadata},
      {R"({"a":{"id":1,"id":2}})", std::nullopt},
      {R"([{"id":1,"id":2}])", std::nullopt},
      {" {\"b\" : [1, 2],\n\"a\":\"x\\/y\"} \n\r\t", std::nullopt},
      {R"({"a":1} x)", CoreErrorKind::Json},
      {"", CoreErrorKind::Json},
      {"{\"a\":\"\x01\"}", CoreErrorKind::Json},
      {"\"\xC3\x28\"", CoreErrorKind::Json},
      {R"({"a":1,})", CoreErrorKind::Json},
      {"[1e400]", CoreErrorKind::Json},  // beyond the double range, as the value reader says
      {R"({"a":-1e400})", CoreErrorKind::Json},
      // The first fault met while reading decides.
      {R"({"a":1,"a":)" + std::string(40, '[') + std::string(40, ']') + "}",
       CoreErrorKind::DuplicateVaultMetadata},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.text), c.kind) << c.text;
  // Duplicate checks can be switched off.
  EXPECT_TRUE(validate_canonical_json(std::string_view(R"({"id":1,"id":2})"), 32, false));
}

TEST(CanonicalJson, JsonErrorCarriesTheReaderMessage) {
  const auto r = validate_canonical_json(std::string_view("{\"a\":1} x"), 32, true);
  ASSERT_FALSE(r);
  const std::string text = core_error_text(r.error());
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(text.rfind("JSON error: ", 0), 0u) << text;
  EXPECT_NE(text.find("line 1 column"), std::string::npos) << text;
}

TEST(CanonicalJson, Writer) {
  json::Value v;
  v.set("b", 1);
  v.set("a", "x/y\x1F\x7F\xE2\x80\xA8");
  v.set("B", json::Value(json::Array{1.0, 1e16, 0.00001, 0.000001}));
  v.set("ab", nullptr);
  v.set("\xC3\xA9", true);
  v.set("z", false);
  EXPECT_EQ(to_canonical_json(v, true),
            "{\"B\":[1.0,1e+16,0.00001,1e-6],\"a\":\"x\\/"
            "y\\u001f\x7F\xE2\x80\xA8\",\"ab\":null,\"b\":1,\"z\":false,"
            "\"\xC3\xA9\":true}");
  // The flag decides whether a slash is escaped: false leaves "a/b" alone.
  EXPECT_EQ(to_canonical_json(json::Value("a/b"), false), "\"a/b\"");
}

}  // namespace
}  // namespace tarnix
