/*
 * Checks how a notebook vault record is read from JSON and written back. A text built by doc()
 * goes through the reader, which gives a record or an error, and written() takes a record back to
 * canonical JSON. The reader accepts several spellings of one record, while the writer gives a
 * single form, so the tests compare either the fields read or the text written again.
 */
#include "core/vault/notebook_vault.hpp"

#include <gtest/gtest.h>

#include "core/vault/canonical_json.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kId = "8A6E0804-2BD0-4672-B79D-D97027F9071A";

// The extra text lands just before the closing brace, so it must start with a comma; naming a
// member already present makes a duplicate. The payload is the single byte 0xFF, whose Base64 form
// contains a slash and so exercises the escaping.
std::string doc(std::string_view extra = "", std::string_view id = kId) {
  return std::string("{\"version\":1,\"id\":\"") + std::string(id) +
         "\",\"recovery\":\"AAEC\",\"payload\":\"/w==\"" + std::string(extra) + "}";
}

std::string written(const NotebookVault& v) {
  return to_canonical_json(notebook_vault_to_value(v), true);
}

TEST(NotebookVaultRecord, WritesSortedWithUpperCaseIdAndEscapedSlash) {
  const auto v = read_notebook_vault_text(doc()).value();
  EXPECT_EQ(written(v),
            "{\"id\":\"8A6E0804-2BD0-4672-B79D-D97027F9071A\",\"payload\":\"\\/w==\",\"recovery\":\"AAEC\","
            "\"version\":1}");
}

TEST(NotebookVaultRecord, SealedRecoveryPresence) {
  const auto absent = read_notebook_vault_text(doc()).value();
  EXPECT_FALSE(absent.sealed_recovery);
  const auto null = read_notebook_vault_text(doc(",\"sealedRecovery\":null")).value();
  EXPECT_FALSE(null.sealed_recovery);
  EXPECT_EQ(written(null), written(absent));
  // An empty string is not absence: it reads as a present value of zero bytes and is written back.
  // Null and a missing member both leave the field unset and are written alike.
  const auto empty = read_notebook_vault_text(doc(",\"sealedRecovery\":\"\"")).value();
  ASSERT_TRUE(empty.sealed_recovery);
  EXPECT_TRUE(empty.sealed_recovery->empty());
  EXPECT_NE(written(empty).find("\"sealedRecovery\":\"\""), std::string::npos);
}

TEST(NotebookVaultRecord, IdFormsReadAlike) {
  const auto expected = read_notebook_vault_text(doc()).value().id;
  // In the last form the doubled backslash reaches the reader as a JSON escape, so the id's text
  // has a space in front and a newline behind, and both must be trimmed.
  for (std::string_view id :
       {"8a6e0804-2bd0-4672-b79d-d97027f9071a", "{8a6e0804-2bd0-4672-b79d-d97027f9071a}",
        "urn:uuid:8a6e0804-2bd0-4672-b79d-d97027f9071a", " 8a6e08042bd04672b79dd97027f9071a\\n"}) {
    const auto v = read_notebook_vault_text(doc("", id));
    ASSERT_TRUE(v) << id << ": " << v.error().message;
    EXPECT_EQ(v->id, expected);
  }
  // The last group is one digit short, which leaves 31 digits where an id needs 32.
  EXPECT_FALSE(read_notebook_vault_text(doc("", "8a6e0804-2bd0-4672-b79d-d97027f9071")));
}

TEST(NotebookVaultRecord, UnknownMembersSkippedAndNotWrittenBack) {
  const auto v = read_notebook_vault_text(doc(",\"extra\":[1,{\"a\":2}]")).value();
  EXPECT_EQ(written(v).find("extra"), std::string::npos);
}

// Elements are taken by position: version, id, recovery, payload, sealed recovery. Only the last
// may be left out, so four elements read while three or six are refused.
TEST(NotebookVaultRecord, ArrayForm) {
  const auto four = read_notebook_vault_text("[1,\"" + std::string(kId) + "\",\"AAEC\",\"/w==\"]");
  ASSERT_TRUE(four);
  EXPECT_FALSE(four->sealed_recovery);
  const auto three = read_notebook_vault_text("[1,\"" + std::string(kId) + "\",\"AAEC\"]");
  ASSERT_FALSE(three);
  EXPECT_NE(three.error().message.find("struct NotebookVault with 5 elements"), std::string::npos);
  EXPECT_FALSE(read_notebook_vault_text("[1,\"" + std::string(kId) + "\",\"AAEC\",\"/w==\",\"\",\"\"]"));
}

TEST(NotebookVaultRecord, Refusals) {
  // The version must be an integer that fits a signed 32-bit value, so 2147483648 (2^31) is one
  // too many. AAE lacks its padding and AA-C uses the URL alphabet, so neither reads as standard
  // Base64.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"\"vault\"", "struct NotebookVault"},
      {"{\"version\":1.0,\"id\":\"" + std::string(kId) + "\",\"recovery\":\"\",\"payload\":\"\"}", ""},
      {"{\"version\":\"1\",\"id\":\"" + std::string(kId) + "\",\"recovery\":\"\",\"payload\":\"\"}", ""},
      {"{\"version\":2147483648,\"id\":\"" + std::string(kId) + "\",\"recovery\":\"\",\"payload\":\"\"}", ""},
      {"{\"id\":\"" + std::string(kId) + "\",\"recovery\":\"\",\"payload\":\"\"}", "missing field `version`"},
      {"{\"version\":1,\"recovery\":\"\",\"payload\":\"\"}", "missing field `id`"},
      {doc(",\"payload\":\"AA==\""), "duplicate field `payload`"},
      {doc(",\"sealedRecovery\":null,\"sealedRecovery\":null"), "duplicate field `sealedRecovery`"},
      {"{\"version\":1,\"id\":\"" + std::string(kId) + "\",\"recovery\":\"AAE\",\"payload\":\"\"}", ""},
      {"{\"version\":1,\"id\":\"" + std::string(kId) + "\",\"recovery\":\"AA-C\",\"payload\":\"\"}", ""},
      {doc() + " x", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    const auto r = read_notebook_vault_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().message.find(message), std::string::npos) << r.error().message;
  }
  std::string version_2 = doc();
  // The opening brace, the quoted name and the colon fill offsets 0 to 10, so offset 11 is the
  // version digit.
  version_2[11] = '2';
  EXPECT_TRUE(read_notebook_vault_text(version_2));  // version 2 passes the record reader
}

TEST(NotebookVaultRecord, ReadsFromAValue) {
  const auto v = read_notebook_vault_text(doc(",\"sealedRecovery\":\"AA==\"")).value();
  EXPECT_EQ(read_notebook_vault_value(notebook_vault_to_value(v)).value(), v);
}

}  // namespace
}  // namespace tarnix
