// The scenario steps' support operations and their edge cases.
#include "desktop/self_test/support_ops.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "desktop/self_test/sample_clip.hpp"

namespace tarnix::desktop {
namespace {

Note titled(std::string title, std::string body = "<p>x</p>") {
  return Note{"id", std::move(title), std::move(body), 1, 2, std::nullopt, std::nullopt, std::nullopt};
}

NoteVersion version(std::string title) {
  return NoteVersion{std::move(title), "<p>v</p>", 1, std::nullopt};
}

// The history runs from newest to oldest: entry 0 has to be "Second title", so the same two
// entries in reverse order fail. A "Third title" entry spoils the result even behind a right first
// entry.
TEST(SupportOps, PullFixtureTitles) {
  struct Case {
    const char* name;
    std::optional<std::vector<NoteVersion>> history;
    bool expected;
  };
  const Case cases[] = {
      {"no history", std::nullopt, false},
      {"empty history", std::vector<NoteVersion>{}, false},
      {"newest is Second title", std::vector{version("Second title"), version("First")}, true},
      {"newest is another title", std::vector{version("First"), version("Second title")}, false},
      {"a Third title entry anywhere", std::vector{version("Second title"), version("Third title")}, false},
  };
  for (const auto& c : cases) {
    Note note = titled("Prototype title");
    note.history = c.history;
    EXPECT_EQ(check_pull_fixture_titles(&note), c.expected) << c.name;
  }
  // No note at all counts as a failed check, so the null that find_prototype_note gives for no
  // match needs no test of its own before this call.
  EXPECT_FALSE(check_pull_fixture_titles(nullptr));
}

// Title and body must match in the same note: the first has only the title, the second only the
// body text. The result points into the list that was passed, hence the comparison with the
// address of the third.
TEST(SupportOps, PrototypeNoteNeedsTitleAndBody) {
  const std::vector<Note> notes = {titled("Prototype title", "<p>edited away</p>"),
                                   titled("Other", "Searchable body"),
                                   titled("Prototype title", "<p>Searchable body here</p>")};
  EXPECT_EQ(find_prototype_note(notes), &notes[2]);
  // Only compared with null, because the list is a temporary and a pointer into it would dangle
  // after this statement.
  EXPECT_EQ(find_prototype_note({notes[0], notes[1]}), nullptr);
}

// The title must match exactly: a trailing space or a missing "! " makes it another title, and an
// empty list has no match.
TEST(SupportOps, DeleteMeTitle) {
  const std::vector<std::string> with = {"a", "! Delete me"};
  const std::vector<std::string> without = {"! Delete me ", "Delete me"};
  EXPECT_TRUE(any_title_is_delete_me(with));
  EXPECT_FALSE(any_title_is_delete_me(without));
  EXPECT_FALSE(any_title_is_delete_me({}));
}

TEST(SupportOps, PlaintextProbeAtTheStartTheEndAndNowhere) {
  const auto probe = sample_clip_plaintext_probe();
  std::vector<std::uint8_t> at_start(probe.begin(), probe.end());
  // Pads with zeros after the probe. The probe must not be longer than 40 bytes, or this would cut
  // it short.
  at_start.resize(40, 0);
  std::vector<std::uint8_t> at_end(30, 7);
  at_end.insert(at_end.end(), probe.begin(), probe.end());
  // All but the last byte of the probe, so a partial match at the very end of the data must not
  // count.
  std::vector<std::uint8_t> cut(probe.begin(), probe.end() - 1);
  EXPECT_TRUE(find_plaintext_probe(at_start));
  EXPECT_TRUE(find_plaintext_probe(at_end));
  EXPECT_TRUE(find_plaintext_probe(k_sample_clip));
  EXPECT_FALSE(find_plaintext_probe(cut));
  EXPECT_FALSE(find_plaintext_probe({}));
}

// The text holds the characters that JSON has to escape, and parsing must give it back unchanged.
// In the note list, optional fields without a value are left out instead of being written as null.
TEST(SupportOps, ScriptValuesParseBack) {
  const std::string text = "a \"quoted\" line\nand a \\ backslash";
  auto parsed = json::parse_value(json_string_literal(text));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->as_string(), text);
  Note note = titled("T");
  note.device = "Desk";
  EXPECT_EQ(notes_to_json_text({note}),
            R"([{"id":"id","title":"T","body":"<p>x</p>","created":1,"updated":2,"device":"Desk"}])");
  EXPECT_EQ(notes_to_json_text({}), "[]");
}

// The video mapping puts its own text before the system message, while the plain one gives the
// message alone. A success passes through with its value, here 5.
TEST(SupportOps, ErrorTexts) {
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(
      map_encrypted_video_missing(std::expected<int, std::error_code>(std::unexpected(missing))).error(),
      "Encrypted video missing: " + missing.message());
  EXPECT_EQ(map_io_error_text(std::expected<int, std::error_code>(std::unexpected(missing))).error(),
            missing.message());
  EXPECT_EQ(*map_io_error_text(std::expected<int, std::error_code>(5)), 5);
  EXPECT_TRUE(map_platform_error_text(platform::PlatformStatus{}).has_value());
}

}  // namespace
}  // namespace tarnix::desktop
