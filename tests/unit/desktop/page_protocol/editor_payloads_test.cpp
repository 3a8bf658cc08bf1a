/*
 * Checks how editor payloads are read from parsed JSON values: the launch draft, the single note
 * update and the full snapshot. A parameterized table feeds good and malformed text through arg
 * and read_error, and looks for a fragment of the expected message. Separate tests pin down what
 * counts as no draft, the exact wording of two errors, and repeated members. The last test goes
 * the other way, turning generated records into values and reading them back, so writer and reader
 * must agree.
 */
#include "desktop/page_protocol/editor_payloads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "tests/support/record_generators.hpp"

namespace tarnix::desktop {
namespace {

using ::testing::HasSubstr;

// Command arguments reach the readers as values parsed by the framework.
json::Value arg(std::string_view text) {
  // A parse failure is recorded but doesn't end the function, since a fatal gtest assertion can't
  // be used where a value is returned. The default value handed back lets the caller carry on and
  // fail there.
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// Has the four members used here and no id, which makes it the smallest note in these cases that
// still reads.
constexpr std::string_view kNote = R"({"title":"t","body":"b","created":1,"updated":2})";

std::string with_note(std::string_view pattern) {
  std::string out(pattern);
  // Replaces only the first 'N', so the placeholder must come before any other capital N. Without
  // one, find returns npos and replace throws std::out_of_range.
  out.replace(out.find('N'), 1, kNote);
  return out;
}

enum class Reader { LaunchDraft, NoteUpdate, FullSnapshot };

// The name also becomes the gtest parameter name, so it has to be unique and limited to letters,
// digits and underscores.
struct PayloadCase {
  const char* name;
  Reader reader;
  std::string json;   // 'N' stands for a valid note
  const char* error;  // nullptr: reads
};

// Brings the three readers, which return different types, to one result: nullopt when the payload
// reads, otherwise the error message.
std::optional<std::string> read_error(Reader reader, const json::Value& value) {
  switch (reader) {
    case Reader::LaunchDraft:
      if (auto r = launch_draft_from_value(value); !r) return r.error().message;
      return std::nullopt;
    case Reader::NoteUpdate:
      if (auto r = editor_note_update_from_value(value); !r) return r.error().message;
      return std::nullopt;
    case Reader::FullSnapshot:
      if (auto r = editor_full_snapshot_from_value(value); !r) return r.error().message;
      return std::nullopt;
  }
  // Reached only for a value outside the enum; it gives every path a return.
  return std::nullopt;
}

class EditorPayloadReading : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(EditorPayloadReading, FollowsTheValueRules) {
  const PayloadCase& c = GetParam();
  // Cases without the placeholder are used as they are, because with_note needs one to replace.
  const std::string text = c.json.find('N') == std::string::npos ? c.json : with_note(c.json);
  const std::optional<std::string> error = read_error(c.reader, arg(text));
  if (c.error == nullptr) {
    // The streamed dereference is evaluated only when the check fails, and then error does hold a
    // message.
    EXPECT_FALSE(error.has_value()) << *error;
  } else {
    // Must end the test if the payload was read, because the next line dereferences error.
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(*error, HasSubstr(c.error));
  }
}

// A record may come as an object or as an array in member order, so [N,"title"] reads as note and
// sort. Too few elements name the struct and its size; too many give "expected fewer elements".
// For {} the first member in order is reported, note before sort. Timestamps must fit a signed
// 64-bit integer: -5 reads, while 1.5 and 18446744073709551615, above the limit of
// 9223372036854775807, do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditorPayloadReading,
    ::testing::Values(
        PayloadCase{"draft_object", Reader::LaunchDraft, R"({"note":N})", nullptr},
        PayloadCase{"draft_array_one", Reader::LaunchDraft, R"([N])", nullptr},
        PayloadCase{"draft_empty_array", Reader::LaunchDraft, "[]",
                    "invalid length 0, expected struct LaunchDraftPayload with 1 element"},
        PayloadCase{"draft_array_two", Reader::LaunchDraft, "[null,null]",
                    "invalid length 2, expected fewer elements in array"},
        PayloadCase{"draft_string", Reader::LaunchDraft, R"("note")", "expected struct LaunchDraftPayload"},
        PayloadCase{"draft_null", Reader::LaunchDraft, "null", "expected struct LaunchDraftPayload"},
        PayloadCase{"draft_bad_note", Reader::LaunchDraft, R"({"note":{"title":"t"}})",
                    "missing field `body`"},
        PayloadCase{"update_without_sort", Reader::NoteUpdate, R"({"note":N})", "missing field `sort`"},
        PayloadCase{"update_empty_reports_note", Reader::NoteUpdate, R"({})", "missing field `note`"},
        PayloadCase{"update_note_null", Reader::NoteUpdate, R"({"note":null,"sort":"updated"})",
                    "expected struct Note"},
        PayloadCase{"update_sort_null", Reader::NoteUpdate, R"({"note":N,"sort":null})", "invalid type"},
        PayloadCase{"update_array", Reader::NoteUpdate, R"([N,"title"])", nullptr},
        PayloadCase{"update_array_three", Reader::NoteUpdate, R"([N,"title",1])",
                    "invalid length 3, expected fewer elements in array"},
        PayloadCase{"update_array_one", Reader::NoteUpdate, R"([N])",
                    "invalid length 1, expected struct EditorNoteUpdate with 2 elements"},
        PayloadCase{"update_created_fraction", Reader::NoteUpdate,
                    R"({"note":{"title":"t","body":"b","created":1.5,"updated":2},"sort":"s"})",
                    "expected i64"},
        PayloadCase{
            "update_created_u64_max", Reader::NoteUpdate,
            R"({"note":{"title":"t","body":"b","created":18446744073709551615,"updated":2},"sort":"s"})",
            "expected i64"},
        PayloadCase{"update_created_negative", Reader::NoteUpdate,
                    R"({"note":{"title":"t","body":"b","created":-5,"updated":2},"sort":"s"})", nullptr},
        PayloadCase{"snapshot_empty_notes", Reader::FullSnapshot, R"({"notes":[],"sort":"updated"})",
                    nullptr},
        PayloadCase{"snapshot_notes_null", Reader::FullSnapshot, R"({"notes":null,"sort":"updated"})",
                    "invalid type"},
        PayloadCase{"snapshot_missing_notes_first", Reader::FullSnapshot, R"({})", "missing field `notes`"},
        PayloadCase{"snapshot_array_one", Reader::FullSnapshot, R"([[]])",
                    "invalid length 1, expected struct EditorFullSnapshot with 2 elements"},
        PayloadCase{"snapshot_not_a_record", Reader::FullSnapshot, "5",
                    "expected struct EditorFullSnapshot"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchDraftPayload, NullEmptyObjectAndNullElementMeanNoDraft) {
  // A null note, a missing one and an unknown member all read as a payload without a draft. An
  // array must still have its one element: [null] is accepted here, [] is an error.
  for (std::string_view text : {R"({"note":null})", R"({})", R"([null])", R"({"other":1})"}) {
    auto draft = launch_draft_from_value(arg(text));
    ASSERT_TRUE(draft.has_value()) << text << ": " << draft.error().message;
    EXPECT_FALSE(draft->note.has_value()) << text;
  }
}

TEST(LaunchDraftPayload, EmptyArrayNamesTheOneElementShapeExactly) {
  auto draft = launch_draft_from_value(arg("[]"));
  ASSERT_FALSE(draft.has_value());
  // Compares the whole message, where the table would also accept extra text around it.
  EXPECT_EQ(draft.error().message, "invalid length 0, expected struct LaunchDraftPayload with 1 element");
}

TEST(LaunchDraftPayload, CommandErrorTextCarriesThePrefix) {
  auto draft = launch_draft_from_value(arg(R"("x")"));
  ASSERT_FALSE(draft.has_value());
  const std::string text = prefixed_read_error(kInvalidOpenLibraryPayload, draft.error());
  // rfind with start position 0 can match only at the beginning, so this is a starts-with check
  // and whatever follows the struct name is left open.
  EXPECT_EQ(
      text.rfind(
          "Invalid openLibrary payload: invalid type: string \"x\", expected struct LaunchDraftPayload", 0),
      0u)
      << text;
}

TEST(EditorNoteUpdate, RepeatedSortKeepsTheLastAndNoteWithoutIdReads) {
  // Of the two sort members the later wins, "title" over "updated". The note text has no id, which
  // must give an empty optional rather than an error.
  auto update =
      editor_note_update_from_value(arg(with_note(R"({"note":N,"sort":"updated","sort":"title"})")));
  ASSERT_TRUE(update.has_value()) << update.error().message;
  EXPECT_EQ(update->sort, "title");
  EXPECT_FALSE(update->note.id.has_value());
}

TEST(EditorPayloadRoundTrip, NotesFromValuesEqualTheOriginals) {
  tarnix::testing::RecordGenerator gen(0xed17);
  for (int i = 0; i < 200; ++i) {
    EditorFullSnapshot snapshot;
    // The count is drawn once, before the first note is made. When it is 0 the snapshot keeps an
    // empty list, which has to survive the round trip too.
    for (std::size_t n = gen.below(4); n > 0; --n) snapshot.notes.push_back(gen.note());
    // Any text is accepted as a sort here; the reader does not limit it to known names such as
    // "updated" or "title".
    snapshot.sort = gen.text();
    json::Array notes;
    // Builds the values from copies of the records left in snapshot, because the original is
    // needed for the comparison after the array has been moved away.
    for (const Note& note : snapshot.notes) notes.push_back(note_to_value(note));
    json::Value value;
    value.set("notes", std::move(notes));
    value.set("sort", snapshot.sort);
    auto back = editor_full_snapshot_from_value(value);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, snapshot);

    // front() on an empty vector is undefined, so rounds without notes skip the single note check,
    // and with it the version check that shares this block.
    if (!snapshot.notes.empty()) {
      auto note = note_from_value(note_to_value(snapshot.notes.front()));
      ASSERT_TRUE(note.has_value()) << note.error().message;
      EXPECT_EQ(*note, snapshot.notes.front());
      const NoteVersion version = gen.version();
      EXPECT_EQ(note_version_from_value(note_version_to_value(version)), version);
    }
  }
}

}  // namespace
}  // namespace tarnix::desktop
