/*
 * Pins down how a notebook state becomes JSON and comes back. The tests write a state as compact
 * text, canonical text or a value tree, then read it through the matching entry point: plain text,
 * a value, or a JSON string that wraps the text. Written text is compared byte for byte and read
 * states with ==, so member order, escaping and left-out members are part of the contract. Bad
 * input is checked by a fragment of the error message. The last two tests send generated and very
 * large states through several of these paths and expect equality.
 */
#include "core/records/notebook_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/record_generators.hpp"
#include "tests/support/sample_notes.hpp"

namespace tarnix {
namespace {

using ::testing::HasSubstr;

using testing::bytes;

// Hands back the expected unchanged, so a test can look at the state or at the error. Using
// `*state` after a failed read is undefined behaviour, which is what the ASSERT lines before it
// prevent.
std::expected<NotebookState, json::ReadError> read_state(std::string_view text) {
  return read_notebook_state_json(bytes(text));
}

// The writer appends to its argument, so starting from an empty string makes the result exactly
// the compact text.
std::string text_of(const NotebookState& state) {
  std::string out;
  write_notebook_state_json(state, out);
  return out;
}

// The '/' in the body tells the two text forms apart: compact output leaves it as it is, canonical
// output writes `\/`.
Note slash_note() {
  return testing::sample_note("n1", "a/b");
}

// The size adds up as 12 bytes for `{"notes":[],`, 16 for `"sort":"updated"` and 1 for the closing
// brace. The same text also has to read as the value that empty_notebook_state() builds.
TEST(NotebookStateWriting, EmptyStateIsTwentyNineBytes) {
  constexpr std::string_view kText = R"({"notes":[],"sort":"updated"})";
  auto state = read_state(kText);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(*state, empty_notebook_state());
  EXPECT_EQ(text_of(*state), kText);
  EXPECT_EQ(kText.size(), 29u);
}

// The note's members come out as id, title, body, created, updated, which is not name order.
// Optional parts that this note lacks, such as history and video, are left out instead of being
// written as null.
TEST(NotebookStateWriting, CompactFormKeepsDeclarationOrderAndSlash) {
  NotebookState state;
  state.notes = {slash_note()};
  state.sort = "title";
  EXPECT_EQ(text_of(state),
            R"({"notes":[{"id":"n1","title":"T","body":"a/b","created":1,"updated":2}],"sort":"title"})");
}

// Inside the note, body now comes before created, id, title and updated. At the top level notes
// and sort are already in name order, so the sorting shows in the nested object. In the raw string
// `\/` stands for two characters, a backslash and a slash.
TEST(NotebookStateWriting, CanonicalFormSortsEveryLevelAndEscapesSlash) {
  NotebookState state;
  state.notes = {slash_note()};
  state.sort = "title";
  EXPECT_EQ(encode_notebook_state_canonical(state),
            R"({"notes":[{"body":"a\/b","created":1,"id":"n1","title":"T","updated":2}],"sort":"title"})");
}

TEST(NotebookStateWriting, CursorIsWrittenOnlyWhenPresent) {
  NotebookState state = empty_notebook_state();
  // The last part is the revision index. With nullopt the written cursor has no `revisionIndex`
  // member at all.
  state.sync = SyncCursor{"c", {}, {"a"}, std::nullopt};
  EXPECT_EQ(text_of(state),
            R"({"notes":[],"sort":"updated","sync":{"checkpoint":"c","notes":{},"applied":["a"]}})");
  // The value is a temporary, so the pointer from find is good for this one comparison and must
  // not be kept.
  EXPECT_NE(notebook_state_to_value(state).find("sync"), nullptr);
  state.sync.reset();
  EXPECT_EQ(notebook_state_to_value(state).find("sync"), nullptr);
}

// The ids of a vault's own change records follow the cursor, only when there
// are any: a vault without them reads and is written as before.
TEST(NotebookStateWriting, OwnChangesAreWrittenAfterTheCursorOnlyWhenThereAreAny) {
  NotebookState state = empty_notebook_state();
  state.sync = SyncCursor{"c", {}, {"a"}, std::nullopt};
  state.own_changes = {"x", "y"};
  constexpr std::string_view kText =
      R"({"notes":[],"sort":"updated","sync":{"checkpoint":"c","notes":{},"applied":["a"]},"ownChanges":["x","y"]})";
  EXPECT_EQ(text_of(state), kText);
  // Besides the text, the value form has to carry the list both ways. The canonical check is by
  // substring because name order puts ownChanges between notes and sort there, not after the
  // cursor.
  auto read = read_state(kText);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, state);
  EXPECT_NE(notebook_state_to_value(state).find("ownChanges"), nullptr);
  EXPECT_EQ(notebook_state_from_value(notebook_state_to_value(state)).value(), state);
  EXPECT_THAT(encode_notebook_state_canonical(state), HasSubstr(R"("ownChanges":["x","y"])"));

  // An emptied list is written like one that was never set, and a text without the member reads as
  // an empty list. The two cases therefore cannot be told apart after a round trip.
  state.own_changes.clear();
  EXPECT_EQ(text_of(state),
            R"({"notes":[],"sort":"updated","sync":{"checkpoint":"c","notes":{},"applied":["a"]}})");
  EXPECT_EQ(notebook_state_to_value(state).find("ownChanges"), nullptr);
  EXPECT_TRUE(read_state(R"({"notes":[],"sort":"updated"})")->own_changes.empty());
  // A list member of the wrong type fails the whole read. So does a second `ownChanges`, even
  // though both lists are empty and would not conflict.
  EXPECT_FALSE(read_state(R"({"notes":[],"sort":"updated","ownChanges":"x"})"));
  EXPECT_FALSE(read_state(R"({"notes":[],"sort":"updated","ownChanges":[],"ownChanges":[]})"));
}

// A state with every kind of text: escapes, history, a video, a full cursor.
NotebookState rich_state() {
  NotebookState state;
  state.sort = "title\"x\"";
  // The body mixes quotes, a backslash, a control character, a newline and a three-byte UTF-8
  // character, so several escaping routes are taken in one text. The 5000 plain characters after
  // them make the output long enough to outgrow a small buffer.
  Note a = testing::sample_note(
      "n1", std::string("<p>a/b \"q\" \\ \x01\n\xe2\x9c\x93</p>") + std::string(5000, 'z'));
  a.device = "dev";
  a.history = std::vector<NoteVersion>{NoteVersion{"old", "<p>\t</p>", 1, std::string("d")}};
  a.video = json::Value("clip/1");
  state.notes = {a, testing::sample_note("n2", "")};
  SyncCursor cursor{std::string(64, 'c'), {}, {"x", "y"}, std::nullopt};
  cursor.notes["n1"] = SyncVersion{"n1", "r1", "d1", std::vector<std::string>{"r0"}};
  // The index has version 2, one seed that maps "s" to "n1", and one change "ch" on note "n1" with
  // the parent "p" and has-note set. With the digests and revisions above it, no optional part of
  // the cursor stays empty.
  cursor.revision_index = RevisionIndex{2, {{"s", "n1"}}, {{"ch", RevisionIndexEntry{"n1", {"p"}, true}}}};
  state.sync = cursor;
  state.own_changes = {std::string(64, 'e'), "f"};
  return state;
}

TEST(NotebookStateWriting, PlaintextWriterGivesTheSameBytes) {
  for (const NotebookState& state : {empty_notebook_state(), rich_state()}) {
    SecureString text;
    text.storage().append("x");  // appends; starts unreserved, so it grows
    write_notebook_state_json(state, text.storage());
    // The leading "x" has to survive in front of the state's text. A writer that cleared or
    // overwrote its target would fail here even if its JSON were right.
    EXPECT_EQ(text.view(), "x" + text_of(state));
  }
}

TEST(NotebookStateWriting, WipingLeavesAnEmptyState) {
  NotebookState state = rich_state();
  wipe_notebook_state(state);
  // Wiping leaves a default-constructed state, which is the reference here rather than
  // empty_notebook_state().
  EXPECT_EQ(state, NotebookState());
  WipedNotebookState kept(rich_state());
  EXPECT_EQ(kept->notes.size(), 2u);
  // The state has one owner at a time: after the move `kept` reports no value. A plain
  // std::optional would still claim to hold one, so code that relies on this must not swap the
  // holder for it.
  WipedNotebookState moved = std::move(kept);
  EXPECT_FALSE(kept.has_value());
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, rich_state());
  moved.reset();
  EXPECT_FALSE(moved.has_value());
}

// A null sync is accepted on input but never becomes a member again, so this text does not survive
// reading and writing byte for byte.
TEST(NotebookStateReading, NullSyncIsNoCursorAndIsDroppedOnWrite) {
  auto state = read_state(R"({"notes":[],"sort":"updated","sync":null})");
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_FALSE(state->sync.has_value());
  EXPECT_EQ(text_of(*state), R"({"notes":[],"sort":"updated"})");
}

// The unknown member is skipped with all it nests, including the inner null, and is gone from the
// rewritten text. The sort text is not checked against a list of known orders and is kept word for
// word. Members may also arrive in another order than they are written in.
TEST(NotebookStateReading, UnknownMembersAndSortTextsPassThrough) {
  auto state = read_state(R"({"x":{"deep":[1,{"y":null}]},"sort":"byColour","notes":[]})");
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(state->sort, "byColour");
  EXPECT_EQ(text_of(*state), R"({"notes":[],"sort":"byColour"})");
}

// One row of the table below. `error` is a fragment to look for in the message, so wording around
// it may change without breaking the row.
struct StateCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: reads
};

class NotebookStateReadingCases : public ::testing::TestWithParam<StateCase> {};

TEST_P(NotebookStateReadingCases, FollowsTheRecordRules) {
  const StateCase& c = GetParam();
  auto state = read_state(c.json);
  // The payload check's reader behaves the same.
  auto checked = parse_notebook_state_text(bytes(c.json));
  // The two readers must agree on whether a text is acceptable. Their messages are not compared
  // with each other.
  EXPECT_EQ(state.has_value(), checked.has_value());
  if (c.error == nullptr) {
    EXPECT_TRUE(state.has_value()) << state.error().message;
  } else {
    // ASSERT leaves the test at once if the read succeeded, because error() may not be called on
    // an expected that holds a value.
    ASSERT_FALSE(state.has_value());
    EXPECT_THAT(state.error().message, HasSubstr(c.error));
  }
}

// Missing members are reported in declaration order, so `{}` names notes. A null sync still counts
// as seen, which makes a second one a duplicate. The array form is positional: notes, sort, then
// an optional sync. Two or three elements read, fewer give a length error and a fourth is
// trailing. The lambda turns the row name into the test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotebookStateReadingCases,
    ::testing::Values(
        StateCase{"only_sort", R"({"sort":"updated"})", "missing field `notes`"},
        StateCase{"only_notes", R"({"notes":[]})", "missing field `sort`"},
        StateCase{"empty_object", R"({})", "missing field `notes`"},
        StateCase{"notes_null", R"({"notes":null,"sort":"updated"})", "invalid type"},
        StateCase{"sort_number", R"({"notes":[],"sort":1})", "invalid type"},
        StateCase{"sort_null", R"({"notes":[],"sort":null})", "invalid type"},
        StateCase{"sort_twice_equal", R"({"notes":[],"sort":"a","sort":"a"})", "duplicate field `sort`"},
        StateCase{"sync_null_twice", R"({"notes":[],"sort":"a","sync":null,"sync":null})",
                  "duplicate field `sync`"},
        StateCase{"bad_note", R"({"notes":[{"title":"t","body":"b","created":1.5,"updated":2}],"sort":"a"})",
                  "invalid type"},
        StateCase{"bad_cursor", R"({"notes":[],"sort":"a","sync":{"checkpoint":"c","notes":{}}})",
                  "missing field `applied`"},
        StateCase{"array_two", R"([[],"newest"])", nullptr},
        StateCase{"array_three_null", R"([[],"newest",null])", nullptr},
        StateCase{"array_one", R"([[]])", "invalid length 1, expected struct NotebookState with 3 elements"},
        StateCase{"array_empty", R"([])", "invalid length 0, expected struct NotebookState with 3 elements"},
        StateCase{"array_four", R"([[],"a",null,1])", "trailing"},
        StateCase{"bare_string", R"("notes")", "expected struct NotebookState"},
        StateCase{"white_space_around", " \t\r\n{\"notes\":[],\"sort\":\"a\"}\n ", nullptr},
        StateCase{"text_after", R"({"notes":[],"sort":"a"} x)", "trailing"},
        StateCase{"invalid_utf8", "{\"notes\":[],\"sort\":\"\xff\"}", ""}, StateCase{"empty_input", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotebookStateReading, NestingLimitIs127Levels) {
  // The state object counts as a level itself: nested(127) holds 126 arrays and reads, nested(128)
  // holds 127 and is refused. The arrays sit in an unknown member, so skipped values count toward
  // the limit as well.
  auto nested = [](int levels) {
    // "x" holds levels - 1 nested arrays inside the state object.
    return std::string(R"({"notes":[],"sort":"a","x":)") + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read_state(nested(127)).has_value());
  EXPECT_FALSE(read_state(nested(128)).has_value());
}

// parse_value has already folded the repeated sort into its last value, "b", before the record
// rules run, so no duplicate is left to report. The text reader refuses a repeated sort instead.
// The array's length is also known up front here, so the message can say 4 where the text path
// reports trailing input.
TEST(NotebookStateReading, ValuePathKeepsTheLastRepeatedMemberAndRefusesLongArrays) {
  auto value = json::parse_value(R"({"notes":[],"sort":"a","sort":"b"})");
  ASSERT_TRUE(value.has_value());
  auto state = notebook_state_from_value(*value);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(state->sort, "b");
  auto long_array = json::parse_value(R"([[],"a",null,1])");
  ASSERT_TRUE(long_array.has_value());
  auto refused = notebook_state_from_value(*long_array);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message, HasSubstr("invalid length 4, expected fewer elements in array"));
}

TEST(NotebookStateReply, ReadsTheStateInsideAJsonString) {
  auto state = parse_notebook_state_reply(R"("{\"notes\":[],\"sort\":\"oldest\"}")");
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(state->sort, "oldest");

  // A bare state object is refused because the outer layer must be a JSON string. The next lines
  // cover an inner state without sort, text after the closing quote, and null in place of the
  // string.
  EXPECT_FALSE(parse_notebook_state_reply(R"({"notes":[],"sort":"oldest"})").has_value());
  EXPECT_FALSE(parse_notebook_state_reply(R"("{\"notes\":[]}")").has_value());
  EXPECT_FALSE(parse_notebook_state_reply(R"("{}" x)").has_value());
  EXPECT_FALSE(parse_notebook_state_reply(R"(null)").has_value());
}

TEST(NotebookStateRoundTrip, EveryWriterReadsBackEqual) {
  testing::RecordGenerator gen(0x57a7e);
  for (int i = 0; i < 200; ++i) {
    const NotebookState state = gen.state();
    const std::string compact = text_of(state);
    auto from_compact = read_state(compact);
    ASSERT_TRUE(from_compact.has_value()) << from_compact.error().message << "\n" << compact;
    EXPECT_EQ(*from_compact, state);

    auto from_canonical = read_state(encode_notebook_state_canonical(state));
    ASSERT_TRUE(from_canonical.has_value()) << from_canonical.error().message;
    EXPECT_EQ(*from_canonical, state);

    // The result is compared with the state directly. A failed read holds no value and so is
    // unequal, which makes a separate check unnecessary.
    EXPECT_EQ(read_notebook_state_text(compact), state);
    auto from_value = notebook_state_from_value(notebook_state_to_value(state));
    ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
    EXPECT_EQ(*from_value, state);

    std::string reply;
    // append_string quotes and escapes the compact text, which gives the string-in-JSON shape that
    // the reply parser expects.
    json::append_string(reply, compact);
    auto from_reply = parse_notebook_state_reply(reply);
    ASSERT_TRUE(from_reply.has_value()) << from_reply.error().message;
    EXPECT_EQ(*from_reply, state);
  }
}

// A picture in a note's body and in each of its versions: its quotes (and, in
// the canonical form, its '/') are escaped, so the reader hands each body
// over whole instead of copying it (see ReadOptions::hand_over_long_texts).
TEST(NotebookStateRoundTrip, PictureSizedBodiesReadBackEqual) {
  std::string data;
  // Grows the data to at least 1,572,864 bytes. The counter after each 12-character piece keeps
  // the text from being one repeated block, so a misplaced or dropped stretch would show in the
  // comparison.
  for (int i = 0; data.size() < 1536 * 1024; ++i) data += "iVBORw0KGgo/" + std::to_string(i);
  const std::string picture = R"(<img src="data:image/png;base64,)" + data + R"(">)";
  NotebookState state;
  Note note = testing::sample_note("n1", "<p>now</p>" + picture, "Photo");
  // history is optional and has to hold a vector before anything is pushed. Three versions plus
  // the body make four copies of the picture, over 6 MiB in all.
  note.history.emplace();
  for (int v = 0; v < 3; ++v)
    note.history->push_back(
        NoteVersion{"Photo", "<p>then " + std::to_string(v) + "</p>" + picture, 1000 + v, "laptop"});
  state.notes.push_back(std::move(note));
  // A small note after the large one shows that the reader picks up at the right place once the
  // long bodies are done.
  state.notes.push_back(testing::sample_note("n2", "<p>a/b</p>"));
  for (const std::string& text : {text_of(state), encode_notebook_state_canonical(state)}) {
    auto read = read_state(text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // EXPECT_TRUE on == instead of EXPECT_EQ keeps a failure from printing megabytes of state.
    EXPECT_TRUE(*read == state);
    auto from_text = read_notebook_state_text(text);
    ASSERT_TRUE(from_text.has_value());
    EXPECT_TRUE(*from_text == state);
  }
}

}  // namespace
}  // namespace tarnix
