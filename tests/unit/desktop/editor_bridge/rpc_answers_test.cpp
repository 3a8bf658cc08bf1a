// How the page's answers to the editor calls are read.
#include "desktop/editor_bridge/rpc_answers.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace tarnix::desktop {
namespace {

std::optional<json::Value> answer(std::string_view text) {
  if (text == "<none>") return std::nullopt;
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return *value;
}

// Nothing but a JSON true counts as yes. The number 1, the string "true" and a missing reply are
// all read as no.
TEST(RpcAnswersTest, BooleanAnswers) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"true", true}, {"false", false}, {"1", false},     {R"("true")", false},
      {"{}", false},  {"null", false},  {"<none>", false}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_bool_answer(answer(text)), expected) << text;
}

TEST(RpcAnswersTest, BackgroundApplyAnswers) {
  using K = BackgroundApplyOutcome::Kind;
  // A partial apply counts only if activeID is a non-empty string; when it is null, empty, missing
  // or a number, the outcome falls back to deferred. The status is matched with its case, so
  // "Applied" is a failure, like any unknown status or missing reply.
  const std::vector<std::pair<std::string, BackgroundApplyOutcome>> cases = {
      {R"({"status":"applied"})", {K::Applied, ""}},
      {R"({"status":"partial","activeID":"n7"})", {K::Partial, "n7"}},
      {R"({"status":"partial","activeID":null})", {K::Deferred, ""}},
      {R"({"status":"partial","activeID":""})", {K::Deferred, ""}},
      {R"({"status":"partial"})", {K::Deferred, ""}},
      {R"({"status":"partial","activeID":5})", {K::Deferred, ""}},
      {R"({"status":"deferred"})", {K::Deferred, ""}},
      {R"({"status":"Applied"})", {K::Failed, ""}},
      {R"({"status":"failed"})", {K::Failed, ""}},
      {R"({"status":1})", {K::Failed, ""}},
      {R"({})", {K::Failed, ""}},
      {R"("applied")", {K::Failed, ""}},
      {"<none>", {K::Failed, ""}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_background_apply_answer(answer(text)), expected) << text;
  }
}

TEST(RpcAnswersTest, PendingEditsAnswers) {
  auto none = read_pending_edits_answer(answer("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto object = read_pending_edits_answer(answer(R"({"notes":[],"sort":"updated"})"));
  // Both layers are checked: the reply was valid, and it held edits.
  ASSERT_TRUE(object && *object);
  EXPECT_TRUE((*object)->is_object());
  for (auto text : {"[]", "true", "1", R"("x")"}) {
    EXPECT_EQ(read_pending_edits_answer(answer(text)).error(), kPendingEditsInvalid) << text;
  }
  // Silence is an error of its own, so it cannot pass for a page without pending edits, which
  // answers null.
  EXPECT_EQ(read_pending_edits_answer(std::nullopt).error(), kPendingEditsNoReply);
}

// No draft and a draft the page could not hand over are told apart: only the
// first lets the window close without a question.
TEST(RpcAnswersTest, DraftNoteAnswers) {
  auto none = read_draft_note_answer(answer("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // The last text is an object, but a title alone does not make a note, so it is refused like the
  // other types.
  for (auto text : {"true", "[]", "1", R"("x")", R"({"title":"T"})"}) {
    auto invalid = read_draft_note_answer(answer(text));
    ASSERT_FALSE(invalid) << text;
    EXPECT_EQ(invalid.error(), kDraftNoteInvalid) << text;
  }
  auto silent = read_draft_note_answer(std::nullopt);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), kDraftNoteNoReply);
  auto note = read_draft_note_answer(answer(R"({"id":"d","title":"T","body":"B","created":1,"updated":2})"));
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->title, "T");
}

// Unlike the readers above, null is an error here: the page must answer with a string that itself
// holds JSON.
TEST(RpcAnswersTest, MigrateLegacyAnswers) {
  EXPECT_EQ(read_migrate_legacy_answer(std::nullopt).error(), kMigrateNoReply);
  EXPECT_EQ(read_migrate_legacy_answer(answer("null")).error(), kMigrateUnexpected);
  EXPECT_EQ(read_migrate_legacy_answer(answer("{}")).error(), kMigrateUnexpected);
  // Valid as a JSON string, but its content fails the second parse, which gives the message with
  // the parser's reason after the prefix.
  auto bad = read_migrate_legacy_answer(answer(R"("not json")"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid migrated state JSON: ")) << bad.error();
  // The state is encoded twice, so the inner quotes are escaped. The note body holds a script
  // element to show that bodies are cleaned while being read.
  auto state = read_migrate_legacy_answer(answer(
      R"("{\"notes\":[{\"id\":\"a\",\"title\":\"T\",\"body\":\"<p>x</p><script>y()</script>\",\"created\":1,\"updated\":1}],\"sort\":\"updated\"}")"));
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(state->notes.size(), 1u);
  EXPECT_EQ(state->notes[0].body.find("script"), std::string::npos);
}

}  // namespace
}  // namespace tarnix::desktop
