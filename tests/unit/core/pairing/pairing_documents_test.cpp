/*
 * Checks the reading and writing of the two pairing records, the inner document with its vault key
 * and bucket settings and the sealed document around a ciphertext. Text goes through a read
 * function into a struct, then through a to_value function into a JSON value, which canonical()
 * turns into text with sorted member names. The tables fix what the readers accept and the wording
 * of their errors; the golden texts fix the written form. A randomised round trip then ties both
 * directions together.
 */
#include "core/pairing/pairing_documents.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>

#include "core/json/writer.hpp"
#include "tests/unit/core/s3/test_support.hpp"

namespace tarnix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::bytes_of;

// The settings without a quota or notify address, both of which are optional. It is spliced into
// larger texts as the value of s3, so it must stay one complete JSON object.
constexpr std::string_view kS3 =
    R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"","pathStyle":false,"accessKeyId":"k",)"
    R"("secretAccessKey":"sk"})";

std::string canonical(const json::Value& value) {
  std::string out;
  json::write_canonical_json(value, false, out);
  return out;
}

// Members are appended straight after the vaultID, so a non-empty argument must begin with its own
// comma. An empty one gives a record that holds just v and vaultID.
std::string inner_with(std::string_view members) {
  return R"({"v":2,"vaultID":"00112233-4455-6677-8899-aabbccddeeff")" + std::string(members) + "}";
}

TEST(InnerDocument, VaultKeyIsSecureText) {
  // Stops the build if the key's type becomes a plain string, which would compile unnoticed in
  // much of the other code.
  static_assert(std::is_same_v<decltype(InnerDocument::vault_key), std::optional<SecureString>>);
  auto doc = read_inner_document(bytes_of(inner_with(R"(,"vaultKey":"a2V5","s3":)" + std::string(kS3))));
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  ASSERT_TRUE(doc->vault_key.has_value());
  EXPECT_EQ(doc->vault_key->view(), "a2V5");
  const std::string debug = debug_inner_document(*doc);
  EXPECT_THAT(debug, Not(HasSubstr("a2V5")));
  // The secret is searched for with its quotes, since the two bare letters could turn up inside an
  // unrelated word.
  EXPECT_THAT(debug, Not(HasSubstr("\"sk\"")));
  EXPECT_THAT(debug, HasSubstr("vault_key: Some(<redacted>)"));
}

TEST(InnerDocument, GoldenCanonicalTexts) {
  auto sync_mode = read_inner_document(bytes_of(inner_with(R"(,"s3":)" + std::string(kS3))));
  ASSERT_TRUE(sync_mode.has_value()) << sync_mode.error().message;
  EXPECT_FALSE(sync_mode->vault_key.has_value());
  const json::Value v = inner_document_to_value(*sync_mode);
  ASSERT_NE(v.if_object(), nullptr);
  // The three members are v, vaultID and s3. An absent vault key is left out altogether, not
  // written as null.
  EXPECT_EQ(v.if_object()->size(), 3u);
  EXPECT_EQ(
      canonical(v),
      R"({"s3":{"accessKeyId":"k","bucket":"b","endpoint":"https://e","pathStyle":false,"prefix":"",)"
      R"("region":"r","secretAccessKey":"sk"},"v":2,"vaultID":"00112233-4455-6677-8899-aabbccddeeff"})");

  InnerDocument full = *sync_mode;
  full.vault_key = SecureString("AAEC/w==");
  EXPECT_THAT(canonical(inner_document_to_value(full)),
              HasSubstr(R"("v":2,"vaultID":"00112233-4455-6677-8899-aabbccddeeff","vaultKey":"AAEC/w=="})"));
}

TEST(InnerDocument, ReadingCases) {
  const std::string s3(kS3);
  struct Row {
    std::string input;
    // Matched as a part of the message, so text that the reader puts around it, such as a
    // position, does not matter.
    std::string_view error;  // empty: reads
  };
  // The reader checks shape, not meaning: v may be 3 or 4294967295, the largest 32-bit value, but
  // one more is refused. Names are case-sensitive, so S3 counts as an unknown member and s3 is
  // then missing. A null vaultKey still counts as the first occurrence when a second follows. In
  // array form the order is v, vaultID, vaultKey, s3. An array that ends before the optional key
  // is reported as length 3, the position of the missing s3, while a fifth element gives trailing
  // characters instead of a length error.
  const Row rows[] = {
      {inner_with(R"(,"vaultKey":null,"s3":)" + s3), ""},
      {inner_with(R"(,"vaultKey":"","s3":)" + s3), ""},
      {inner_with(R"(,"vaultKey":null,"vaultKey":"x","s3":)" + s3), "duplicate field `vaultKey`"},
      {inner_with(R"(,"s3":null)"), "invalid type: null, expected struct S3WireConfig"},
      {inner_with(""), "missing field `s3`"},
      {inner_with(R"(,"S3":)" + s3), "missing field `s3`"},
      {inner_with(R"(,"extra":{"a":[1]},"s3":)" + s3), ""},
      {R"({"v":2.0,"vaultID":"x","s3":)" + s3 + "}", "invalid type: floating point"},
      {R"({"v":"2","vaultID":"x","s3":)" + s3 + "}", "invalid type: string"},
      {R"({"v":2e0,"vaultID":"x","s3":)" + s3 + "}", "invalid type: floating point"},
      {R"({"v":3,"vaultID":"x","s3":)" + s3 + "}", ""},
      {R"({"v":4294967295,"vaultID":"x","s3":)" + s3 + "}", ""},
      {R"({"v":-1,"vaultID":"x","s3":)" + s3 + "}", "expected u32"},
      {R"({"v":4294967296,"vaultID":"x","s3":)" + s3 + "}", "expected u32"},
      {R"({"vaultID":"x","s3":)" + s3 + "}", "missing field `v`"},
      {R"({"v":2,"s3":)" + s3 + "}", "missing field `vaultID`"},
      {R"({"v":2,"vaultID":5,"s3":)" + s3 + "}", "expected a string"},
      // Nested settings: their own rules apply.
      {inner_with(R"(,"s3":{"endpoint":"e","region":"r","bucket":"b","bucket":"b","prefix":"",)"
                  R"("pathStyle":false,"accessKeyId":"k","secretAccessKey":"s"})"),
       "duplicate field `bucket`"},
      {inner_with(R"(,"s3":["e","r","b","",true,"k","s"])"), ""},
      // Array forms.
      {R"([2,"id",null,)" + s3 + "]", ""},
      {R"([2,"id","key",["e","r","b","",true,"k","s",1,null]])", ""},
      {R"([2,"id",null])", "invalid length 3, expected struct InnerDocument with 4 elements"},
      {R"([2,"id"])", "invalid length 3, expected struct InnerDocument with 4 elements"},
      {R"([2])", "invalid length 1, expected struct InnerDocument with 4 elements"},
      {R"([])", "invalid length 0, expected struct InnerDocument with 4 elements"},
      {R"([2,"id",null,)" + s3 + ",1]", "trailing characters"},
      {R"("doc")", "invalid type: string \"doc\", expected struct InnerDocument"},
      {inner_with(R"(,"s3":)" + s3) + " \n\t", ""},
      {inner_with(R"(,"s3":)" + s3) + " x", "trailing characters"},
  };
  for (const Row& row : rows) {
    auto doc = read_inner_document(bytes_of(row.input));
    if (row.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // document that was read.
      EXPECT_TRUE(doc.has_value()) << row.input << ": " << doc.error().message;
    } else {
      // A fatal check is needed here, because the next line calls error(), which is undefined when
      // a value is present. It also ends the test, so later rows do not run after such a failure.
      ASSERT_FALSE(doc.has_value()) << row.input;
      EXPECT_THAT(doc.error().message, HasSubstr(row.error)) << row.input;
    }
  }
}

TEST(InnerDocument, ScrubClearsTheSecretsOfAWrittenValue) {
  auto doc = read_inner_document(bytes_of(inner_with(R"(,"vaultKey":"a2V5","s3":)" + std::string(kS3))));
  ASSERT_TRUE(doc.has_value());
  json::Value v = inner_document_to_value(*doc);
  // Works on the written value, which holds the secrets as plain strings. The members stay in
  // place with empty text, so the lookups below still find them, and the fields that are not
  // secret keep their contents.
  scrub_inner_document_value(v);
  EXPECT_EQ(v.find("vaultKey")->as_string(), "");
  EXPECT_EQ(v.find("s3")->find("secretAccessKey")->as_string(), "");
  EXPECT_EQ(v.find("s3")->find("accessKeyId")->as_string(), "k");
  EXPECT_EQ(v.find("vaultID")->as_string(), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(InnerDocument, NullVaultKeyReadsAsAbsentAndIsNotWritten) {
  auto doc = read_inner_document(bytes_of(inner_with(R"(,"vaultKey":null,"s3":)" + std::string(kS3))));
  ASSERT_TRUE(doc.has_value());
  EXPECT_FALSE(doc->vault_key.has_value());
  // Reading folds null and absent into one state, so a null in the input does not survive a read
  // and write.
  EXPECT_EQ(inner_document_to_value(*doc).find("vaultKey"), nullptr);
}

TEST(InnerDocument, PresentEmptyVaultKeyStays) {
  auto doc = read_inner_document(bytes_of(inner_with(R"(,"vaultKey":"","s3":)" + std::string(kS3))));
  ASSERT_TRUE(doc.has_value());
  // An empty key is a different state from no key. Treating the two alike would lose the member on
  // writing and break the round trip.
  ASSERT_TRUE(doc->vault_key.has_value());
  EXPECT_TRUE(doc->vault_key->empty());
  ASSERT_NE(inner_document_to_value(*doc).find("vaultKey"), nullptr);
}

// The members are deliberately out of sorted order here, so the golden test also proves that
// writing sorts them.
constexpr std::string_view kSealed =
    R"({"v":2,"mode":"full","iter":200000,"salt":"ab/cd+ef==","nonce":"n","ciphertext":"c"})";

TEST(SealedDocument, GoldenCanonicalTextKeepsBareSlash) {
  auto doc = read_sealed_document(bytes_of(kSealed));
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(canonical(sealed_document_to_value(*doc)),
            R"({"ciphertext":"c","iter":200000,"mode":"full","nonce":"n","salt":"ab/cd+ef==","v":2})");
}

TEST(PairingDocuments, ExtraMembersAreNotWrittenBack) {
  auto inner = read_inner_document(
      bytes_of(inner_with(R"(,"Vaultkey":"x","extra":{"a":[1]},"s3":)" + std::string(kS3))));
  ASSERT_TRUE(inner.has_value()) << inner.error().message;
  // Vaultkey differs from vaultKey in the case of one letter, so it is skipped as unknown and does
  // not fill the field.
  EXPECT_FALSE(inner->vault_key.has_value());
  EXPECT_EQ(
      canonical(inner_document_to_value(*inner)),
      R"({"s3":{"accessKeyId":"k","bucket":"b","endpoint":"https://e","pathStyle":false,"prefix":"",)"
      R"("region":"r","secretAccessKey":"sk"},"v":2,"vaultID":"00112233-4455-6677-8899-aabbccddeeff"})");
  auto sealed = read_sealed_document(
      bytes_of(R"({"v":2,"mode":"sync","iter":1,"salt":"s","nonce":"n","ciphertext":"c","tag":"t"})"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
  EXPECT_EQ(canonical(sealed_document_to_value(*sealed)),
            R"({"ciphertext":"c","iter":1,"mode":"sync","nonce":"n","salt":"s","v":2})");
}

TEST(SealedDocument, ReadingCases) {
  struct Row {
    std::string_view input;
    std::string_view error;  // empty: reads
  };
  // As with the inner document, just the shape is checked: mode may be any string, iter may be 0,
  // and the texts may be empty. When several members are missing, the error names v, the first in
  // record order. A slash may arrive escaped although it is written bare, and numbers in iter must
  // be whole and fit 32 bits.
  const Row rows[] = {
      {R"({"v":2,"mode":"sync","iter":0,"salt":"","nonce":"","ciphertext":""})", ""},
      {R"({"v":2,"mode":"x","iter":4294967295,"salt":"s","nonce":"n","ciphertext":"c","more":1})", ""},
      {R"({"v":2,"mode":"x","iter":-1,"salt":"s","nonce":"n","ciphertext":"c"})", "expected u32"},
      {R"({"v":2,"mode":"x","iter":4294967296,"salt":"s","nonce":"n","ciphertext":"c"})", "expected u32"},
      {R"({"v":2,"mode":"x","iter":1.0,"salt":"s","nonce":"n","ciphertext":"c"})", "floating point"},
      {R"({"v":2,"mode":"x","iter":1,"salt":"s","nonce":"n","ciphertext":"c","iter":1})",
       "duplicate field `iter`"},
      {R"({"v":2,"mode":"x","iter":1,"salt":"s","nonce":"n"})", "missing field `ciphertext`"},
      {R"({"mode":"x","salt":"s"})", "missing field `v`"},
      {R"({"v":2,"mode":null,"iter":1,"salt":"s","nonce":"n","ciphertext":"c"})", "expected a string"},
      {R"({"v":2,"Mode":"full","iter":1,"salt":"s","nonce":"n","ciphertext":"c"})", "missing field `mode`"},
      {R"([2,"full",200000,"s","n","c"])", ""},
      {R"([2,"full",200000,"s","n"])", "invalid length 5, expected struct SealedDocument with 6 elements"},
      {R"([])", "invalid length 0, expected struct SealedDocument with 6 elements"},
      {R"([2,"full",200000,"s","n","c",null])", "trailing characters"},
      {R"(42)", "invalid type: integer `42`, expected struct SealedDocument"},
      {R"({"v":2,"mode":"full","iter":1,"salt":"a\/b","nonce":"n","ciphertext":"c"})", ""},
  };
  for (const Row& row : rows) {
    auto doc = read_sealed_document(bytes_of(row.input));
    if (row.error.empty()) {
      EXPECT_TRUE(doc.has_value()) << row.input << ": " << doc.error().message;
    } else {
      ASSERT_FALSE(doc.has_value()) << row.input;
      EXPECT_THAT(doc.error().message, HasSubstr(row.error)) << row.input;
    }
  }
}

TEST(SealedDocument, NestingLimit) {
  // The record is level 1; an unknown member may nest up to level 127.
  auto nested = [](int levels) {
    return R"({"v":2,"mode":"m","iter":1,"salt":"s","nonce":"n","ciphertext":"c","x":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // Together with the record's own brace, 126 arrays reach depth 127, which is still read; 127
  // arrays reach depth 128 and are refused.
  EXPECT_TRUE(read_sealed_document(bytes_of(nested(126))).has_value());
  EXPECT_FALSE(read_sealed_document(bytes_of(nested(127))).has_value());
}

TEST(PairingDocumentsProperty, CanonicalTextReadsBackEqual) {
  // The fixed seed makes each run draw the same sequence, so a failing case can be repeated.
  // Adding or moving a draw changes all the cases after it.
  std::mt19937_64 rng(0xba1110);
  using testing_support::random_text;
  for (int i = 0; i < 300; ++i) {
    InnerDocument inner;
    // The cast keeps the low 32 bits of the draw, so values across the whole range of v are tried,
    // not just the 2 of real records.
    inner.v = static_cast<std::uint32_t>(rng());
    inner.vault_id = random_text(rng);
    // About half the records have no key. The optional fields of the settings are varied in the
    // same way, so both the written and the omitted form are covered.
    if (rng() % 2) inner.vault_key = SecureString(random_text(rng));
    inner.s3.endpoint = random_text(rng);
    inner.s3.region = random_text(rng);
    inner.s3.bucket = random_text(rng);
    inner.s3.prefix = random_text(rng);
    inner.s3.path_style = rng() % 2;
    inner.s3.access_key_id = random_text(rng);
    inner.s3.secret_access_key = SecureString(random_text(rng));
    if (rng() % 2) inner.s3.soft_quota_bytes = testing_support::random_i64(rng);
    if (rng() % 2) inner.s3.notify_url = random_text(rng);
    const std::string inner_text = canonical(inner_document_to_value(inner));
    auto inner_back = read_inner_document(bytes_of(inner_text));
    ASSERT_TRUE(inner_back.has_value()) << inner_text << ": " << inner_back.error().message;
    // Compares the structs, not the texts, so an optional that came back as empty text instead of
    // absent would fail.
    EXPECT_EQ(*inner_back, inner) << inner_text;

    // Braced initialisers are evaluated from left to right, so the random draws happen in a fixed
    // order. Ordinary call arguments would not guarantee that.
    SealedDocument sealed{static_cast<std::uint32_t>(rng()),
                          random_text(rng),
                          static_cast<std::uint32_t>(rng()),
                          random_text(rng),
                          random_text(rng),
                          random_text(rng)};
    const std::string sealed_text = canonical(sealed_document_to_value(sealed));
    auto sealed_back = read_sealed_document(bytes_of(sealed_text));
    ASSERT_TRUE(sealed_back.has_value()) << sealed_text << ": " << sealed_back.error().message;
    EXPECT_EQ(*sealed_back, sealed) << sealed_text;
  }
}

}  // namespace
}  // namespace tarnix
