// Reading a vault's id from the two ends of its file.
#include "core/vault/vault_ends.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/text_bytes.hpp"
#include "core/vault/vault.hpp"

namespace tarnix {
namespace {

TEST(VaultEnds, TheWrittenLayoutGivesTheIdAtAnyEdge) {
  // Large enough that the file is longer than two edges of 4096 bytes, so head and tail never
  // overlap and the substr offsets below cannot underflow.
  const std::string payload(100'000, 'A');
  auto created = create_vault_with_new_phrase(text_bytes(payload), new_vault_key());
  ASSERT_TRUE(created);
  const std::string file = *encode_vault_document(created->vault);
  // In the head used by the next test, 7 bytes lead up to the 36-byte id and 13 more reach the
  // opening quote of the payload, 56 in all. An edge of 64 therefore still holds what is needed.
  for (std::size_t edge : {64u, 512u, 4096u}) {
    SCOPED_TRACE(edge);
    const std::string_view text(file);
    EXPECT_EQ(
        vault_id_from_ends(text_bytes(text.substr(0, edge)), text_bytes(text.substr(text.size() - edge))),
        created->vault.id);
  }
}

TEST(VaultEnds, AnythingElseLeavesItToTheWholeDocument) {
  const std::string id = "40414243-4445-4647-8849-4A4B4C4D4E4F";
  const std::string head = R"({"id":")" + id + R"(","payload":"aGlq)";
  const std::string tail = R"(dw","sealedRecovery":"XF1e","version":1})";
  // The unchanged pair has to be accepted first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(vault_id_from_ends(text_bytes(head), text_bytes(tail)));
  struct Case {
    std::string name;
    std::string head;
    std::string tail;
  };
  // Apart from the last, each case spoils one end and keeps the other valid, so head and tail are
  // shown to be checked separately. The cut head stops 13 characters into the id.
  const std::vector<Case> cases = {
      {"members in another order", R"({"payload":"aGlq","id":")" + id + "\"", tail},
      {"white space", R"({ "id":")" + id + R"(","payload":"aGlq)", tail},
      {"lower-case id",
       R"({"id":")" + std::string("40414243-4445-4647-8849-4a4b4c4d4e4f") + R"(","payload":"a)", tail},
      {"id without hyphens", R"({"id":"404142434445464788494A4B4C4D4E4F","payload":"aGlq)", tail},
      {"not an id", R"({"id":"40414243-4445-4647-8849-4A4B4C4D4EZZ","payload":"aGlq)", tail},
      {"head cut short", head.substr(0, 20), tail},
      {"another version", head, R"(dw","version":2})"},
      {"version not last", head, R"(,"version":1,"x":"y"})"},
      {"trailing bytes", head, tail + "\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(vault_id_from_ends(text_bytes(c.head), text_bytes(c.tail)));
  }
}

}  // namespace
}  // namespace tarnix
