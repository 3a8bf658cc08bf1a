#include "desktop/page_protocol/startup_notes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/json/writer.hpp"
#include "desktop/page_protocol/sanitized_ahead.hpp"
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
  s.sanitize_note_video = [](const json::Value& video) -> std::optional<json::Value> {
    if (video.is_null()) return std::nullopt;  // stands for an unusable value
    return json::Value("video");
  };
  s.now_ms = [] { return std::int64_t{1700}; };
  return s;
}

std::string initial_notes(std::string_view payload) {
  return initial_notes_from_payload(bytes(payload), services()).value_or("<none>");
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

// The notebook form is written straight from the notebook read: the same
// bytes as the notebook's value (sync left out, notes sanitized) through the
// plain writer, for notes of every shape, a large picture body among them.
TEST(StartupNotes, WrittenNotebookMatchesTheValueForm) {
  NotebookState state;
  state.sort = "title \"quoted\"";
  Note bare;
  bare.title = "";
  bare.body = "";
  bare.created = -5;
  bare.updated = 0;
  state.notes.push_back(bare);
  Note full;
  full.id = "n\u00e9/1";
  full.title = "T\t\"/\\ \xe2\x9c\x93";
  full.body =
      "<p class=\"a\">x</p>\n\x01<img src=\"data:image/jpeg;base64," + std::string(3 << 20, 'Q') + "/+=\">";
  full.created = std::numeric_limits<std::int64_t>::min();
  full.updated = std::numeric_limits<std::int64_t>::max();
  full.device = "dev\"ice";
  full.history =
      std::vector<NoteVersion>{{"old", "<b>old</b>", 7, std::nullopt}, {"older", full.body, -8, "d"}};
  json::Value video;
  video.set("name", "clip \"1\"");
  video.set("id", "v");
  video.set("size", json::Value(std::uint64_t{12}));
  full.video = video;
  state.notes.push_back(full);
  Note empty_history = bare;
  empty_history.id = "";
  empty_history.history = std::vector<NoteVersion>{};
  empty_history.video = json::Value();  // null: the double finds it unusable
  state.notes.push_back(empty_history);
  SyncCursor cursor;
  cursor.checkpoint = "c";
  state.sync = cursor;

  const StartupNotesServices s = services();
  NotebookState expected_state = state;
  expected_state.sync.reset();
  for (Note& note : expected_state.notes) {
    note.body = s.sanitize_note_html(note.body);
    if (note.history)
      for (NoteVersion& v : *note.history) v.body = s.sanitize_note_html(v.body);
    if (note.video) {
      auto cleaned = s.sanitize_note_video(*note.video);
      if (cleaned)
        note.video = *cleaned;
      else
        note.video.reset();
    }
  }
  std::string expected;
  json::append_value(expected, notebook_state_to_value(expected_state));
  std::string written = "prefix";
  append_startup_notebook_json(state, s, written);
  EXPECT_EQ(written.substr(0, 6), "prefix");
  EXPECT_TRUE(written.substr(6) == expected) << written.substr(6, 400) << "\n" << expected.substr(0, 400);
  // The same bytes with the sanitizer that writes over one reused buffer:
  // bodies small and large in turn, each replacing the last one's text.
  StartupNotesServices reusing = s;
  int reused_calls = 0;
  reusing.sanitize_note_html_into = [&reused_calls](std::string_view html, std::string& out) {
    ++reused_calls;
    out.assign("S[").append(html).append("]");
  };
  std::string reused;
  append_startup_notebook_json(state, reusing, reused);
  EXPECT_EQ(reused_calls, 5);  // every body and version body
  EXPECT_TRUE(reused == expected) << reused.substr(0, 400) << "\n" << expected.substr(0, 400);
  // And through the payload, as the start-up reads it.
  std::string payload;
  write_notebook_state_json(state, payload);
  EXPECT_TRUE(initial_notes(payload) == expected);
}

// Bodies sanitized ahead come to the writer in order, each its own, whichever
// of the two is slower at a time; a sanitizer's failure reaches the writer at
// that body; and a writer that stops early stops the thread.
TEST(StartupNotes, BodiesSanitizedAheadComeInOrder) {
  std::vector<std::string> texts;
  for (int i = 0; i < 9; ++i)
    texts.push_back(std::string(i % 3 == 0 ? 300000 : 40, static_cast<char>('a' + i)));
  const std::vector<std::string_view> bodies(texts.begin(), texts.end());
  auto slow_every_other = [](std::string_view html, std::string& out) {
    if (html.size() > 100) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    out.assign("S[").append(html).append("]");
  };
  SanitizedAhead ahead(slow_every_other, bodies);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i % 4 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the writer slower now
    EXPECT_TRUE(ahead.next() == "S[" + texts[i] + "]") << i;
  }
  EXPECT_THROW(ahead.next(), std::out_of_range);

  SanitizedAhead failing(
      [](std::string_view html, std::string& out) {
        if (html.front() == 'c') throw std::runtime_error("no room");
        out.assign(html);
      },
      bodies);
  EXPECT_EQ(failing.next(), texts[0]);
  EXPECT_EQ(failing.next(), texts[1]);
  EXPECT_THROW(failing.next(), std::runtime_error);
  // The body after the failed one, sanitized by the other thread, still fails the writer's next call.
  SanitizedAhead failing_late(
      [](std::string_view html, std::string& out) {
        if (html.front() == 'd') throw std::runtime_error("no room");
        if (html.front() == 'c') std::this_thread::sleep_for(std::chrono::milliseconds(5));
        out.assign(html);
      },
      bodies);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(failing_late.next(), texts[i]);
  EXPECT_THROW(failing_late.next(), std::runtime_error);

  SanitizedAhead dropped(slow_every_other, bodies);
  EXPECT_TRUE(dropped.next() == "S[" + texts[0] + "]");
}

// A large notebook's start-up notes are the same bytes whichever way its
// bodies are sanitized: each in turn, or one ahead on a thread of its own.
TEST(StartupNotes, BodiesSanitizedAheadWriteTheSameNotes) {
  NotebookState state;
  for (int n = 0; n < 3; ++n) {
    Note note;
    note.id = "n" + std::to_string(n);
    note.title = "T" + std::to_string(n);
    note.body = "<p>" + std::to_string(n) + "</p><img src=\"data:image/png;base64," +
                std::string(1 << 20, 'A' + n) + "\">";
    note.history.emplace();
    for (int v = 0; v < 3; ++v)
      note.history->push_back(
          NoteVersion{"v", "<b>" + std::to_string(v) + "</b>" + note.body, v, std::nullopt});
    state.notes.push_back(std::move(note));
  }
  StartupNotesServices each = services();
  std::string expected;
  append_startup_notebook_json(state, each, expected);
  StartupNotesServices ahead = services();
  ahead.sanitize_note_html_into = [](std::string_view html, std::string& out) {
    out.assign("S[").append(html).append("]");
  };
  std::string written;
  append_startup_notebook_json(state, ahead, written);
  EXPECT_TRUE(written == expected);
}

}  // namespace
}  // namespace tarnix::desktop
