#include "desktop/page_protocol/startup_notes.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/json/writer.hpp"
#include "tests/support/bytes.hpp"

namespace tarnix::desktop {
namespace {

using testing::bytes;

// Doubles for the payload parser and the sanitizer. The parser refuses two
// notes with the same id, as the vault payload parser does.
StartupNotesServices services() {
  StartupNotesServices s;
  s.parse_notebook_state = [](std::span<const std::uint8_t> payload) -> std::optional<NotebookState> {
    auto state = read_notebook_state_json(payload);
    if (!state) return std::nullopt;
    std::set<std::string> ids;
    for (const Note& note : state->notes) {
      if (note.id && !ids.insert(*note.id).second) return std::nullopt;
    }
    return std::move(*state);
  };
  s.sanitize_note_html = [](std::string_view html) { return "S[" + std::string(html) + "]"; };
  s.sanitize_note_fields = [](Note& note) {
    note.body = "S[" + note.body + "]";
    if (note.history) {
      for (NoteVersion& v : *note.history) v.body = "S[" + v.body + "]";
    }
    if (note.video) note.video = json::Value("video");
  };
  s.now_ms = [] { return std::int64_t{1700}; };
  return s;
}

std::string initial_notes(std::string_view payload) {
  const std::optional<json::Value> value = initial_notes_from_payload(bytes(payload), services());
  if (!value) return "<none>";
  std::string out;
  json::append_value(out, *value);
  return out;
}

TEST(StartupNotes, NotebookGoesSanitizedWithoutCursorMembersInNameOrder) {
  EXPECT_EQ(initial_notes(R"({"notes":[{"id":"a","title":"t","body":"<b>","created":1,"updated":2,)"
                          R"("history":[{"title":"o","body":"<i>","date":0}],"video":{"id":"v"}}],)"
                          R"("sort":"title","sync":{"checkpoint":"c","notes":{},"applied":[]}})"),
            R"({"notes":[{"body":"S[<b>]","created":1,"history":[{"body":"S[<i>]","date":0,"title":"o"}],)"
            R"("id":"a","title":"t","updated":2,"video":"video"}],"sort":"title"})");
}

TEST(StartupNotes, ListOfTextsBecomesSanitizedLegacyNotesWithTheCurrentTime) {
  EXPECT_EQ(initial_notes(R"(["<p>a</p>","b"])"),
            R"({"legacyDate":1700,"legacyNotes":["S[<p>a</p>]","S[b]"]})");
}

TEST(StartupNotes, StoredLegacyPayloadIsSanitizedAndKeepsItsDate) {
  EXPECT_EQ(initial_notes(R"({"legacyNotes":["<script>x</script>"],"legacyDate":5})"),
            R"({"legacyDate":5,"legacyNotes":["S[<script>x</script>]"]})");
}

TEST(StartupNotes, NotebookTheParserRefusesIsNeverSentRaw) {
  // Two notes with one id: the record reader accepts it, the payload parser does not.
  constexpr std::string_view kRefused =
      R"({"notes":[{"id":"a","title":"t","body":"<script>1</script>","created":1,"updated":2},)"
      R"({"id":"a","title":"t","body":"b","created":1,"updated":2}],"sort":"updated",)"
      R"("sync":{"checkpoint":"c","notes":{},"applied":["x"]}})";
  EXPECT_EQ(initial_notes(kRefused), "<none>");
  // Damaged notebooks of any shape: a bad cursor, a bad note, the array form.
  EXPECT_EQ(initial_notes(R"({"notes":[],"sort":"a","sync":{"checkpoint":1}})"), "<none>");
  EXPECT_EQ(
      initial_notes(R"({"notes":[{"title":"t","body":"<script>","created":"1","updated":2}],"sort":"a"})"),
      "<none>");
  EXPECT_EQ(initial_notes(R"([[{"id":"a","title":"t","body":"b","created":1,"updated":2},)"
                          R"({"id":"a","title":"t","body":"b","created":1,"updated":2}],"s",null])"),
            "<none>");
  EXPECT_EQ(initial_notes(R"({"legacyNotes":["<script>"],"legacyDate":"x"})"), "<none>");
}

TEST(StartupNotes, OtherPayloads) {
  EXPECT_EQ(initial_notes(""), "<none>");
  EXPECT_EQ(initial_notes("not json"), "<none>");
  EXPECT_EQ(initial_notes(R"({"notes":[]} x)"), "<none>");
  EXPECT_EQ(initial_notes("42"), "42");
  EXPECT_EQ(initial_notes(R"( "text" )"), R"("text")");
  EXPECT_EQ(initial_notes("null"), "null");
}

}  // namespace
}  // namespace tarnix::desktop
