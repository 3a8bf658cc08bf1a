/*
 * Fixes the JSON form of a sync cursor, which holds a checkpoint, a version per note, a set of
 * applied ids and an optional revision index. Cursors are written as text in declaration order or
 * as a value in name order, and both go back through the same record reader. Separate tests cover
 * what a round trip may normalise: repeated ids, repeated notes and a null index. The table then
 * lists accepted shapes and refusals, and generated cursors check that both forms restore an equal
 * cursor.
 */
#include "core/records/sync_cursor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "tests/support/record_generators.hpp"

namespace tarnix {
namespace {

using ::testing::HasSubstr;

std::expected<SyncCursor, json::ReadError> read_cursor(std::string_view text) {
  return json::read_json<SyncCursor>(text, &read_sync_cursor);
}

std::string text_of(const SyncCursor& cursor) {
  std::string out;
  write_sync_cursor_json(cursor, out);
  return out;
}

// Prints the value form, whose members are sorted by name, so a test can compare it as text with
// what text_of gives.
std::string value_text_of(const SyncCursor& cursor) {
  std::string out;
  json::write_canonical_json(sync_cursor_to_value(cursor), false, out);
  return out;
}

// Note "n2" goes in before "n1" so that sorted output is not just insertion order. "n2" has a list
// of revisions and "n1" has none, which puts both shapes of a version into one sample.
SyncCursor sample_cursor(bool with_index) {
  SyncCursor c;
  c.checkpoint = "cp";
  c.notes["n2"] = SyncVersion{"n2", "r2", "d2", std::vector<std::string>{"h1", "h2"}};
  c.notes["n1"] = SyncVersion{"n1", "r1", "d1", std::nullopt};
  c.applied = {"a1"};
  if (with_index) c.revision_index = RevisionIndex{2, {}, {}};
  return c;
}

// The same cursor gives two texts that differ only in member order: checkpoint leads in one,
// applied in the other. The missing revisions of "n1" are left out in both.
TEST(SyncCursorWriting, TextListsDeclarationOrderValueListsNameOrder) {
  const SyncCursor cursor = sample_cursor(true);
  EXPECT_EQ(text_of(cursor),
            R"({"checkpoint":"cp","notes":{"n1":{"noteID":"n1","revision":"r1","digest":"d1"},)"
            R"("n2":{"noteID":"n2","revision":"r2","digest":"d2","revisions":["h1","h2"]}},"applied":["a1"],)"
            R"("revisionIndex":{"version":2,"seeds":{},"changes":{}}})");
  EXPECT_EQ(
      value_text_of(cursor),
      R"({"applied":["a1"],"checkpoint":"cp","notes":{"n1":{"digest":"d1","noteID":"n1","revision":"r1"},)"
      R"("n2":{"digest":"d2","noteID":"n2","revision":"r2","revisions":["h1","h2"]}},)"
      R"("revisionIndex":{"changes":{},"seeds":{},"version":2}})");
  // Both orders must read back to the same cursor, since the reader goes by member name and not by
  // position when it gets an object.
  for (const std::string& text : {text_of(cursor), value_text_of(cursor)}) {
    auto back = read_cursor(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, cursor);
  }
}

// Empty containers are still written, because notes and applied are required on reading. The
// absent index is the one member that drops out.
TEST(SyncCursorWriting, WithoutIndexHasThreeMembersAndEmptyContainers) {
  SyncCursor cursor;
  cursor.checkpoint = "c";
  EXPECT_EQ(text_of(cursor), R"({"checkpoint":"c","notes":{},"applied":[]})");
  EXPECT_EQ(read_cursor(text_of(cursor)), cursor);
}

// applied is a std::set, so the second "x" vanishes on reading without an error. Written ids come
// out sorted, and the order of the input is lost.
TEST(SyncCursorWriting, RepeatedAppliedIdIsReadAndWrittenOnce) {
  auto cursor = read_cursor(R"({"checkpoint":"c","notes":{},"applied":["x","y","x"]})");
  ASSERT_TRUE(cursor.has_value()) << cursor.error().message;
  EXPECT_EQ(cursor->applied, (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(text_of(*cursor), R"({"checkpoint":"c","notes":{},"applied":["x","y"]})");
}

// The order of applied ids carries no meaning, so ["x","y"] and ["y","x"] give equal cursors. For
// revisions the difference between no list and an empty list does count: it affects equality, and
// the empty one is written as `[]`. Code that turns one into the other changes the record.
TEST(SyncCursorEquality, AppliedComparesAsASetRevisionsAbsentDiffersFromEmpty) {
  auto a = read_cursor(R"({"checkpoint":"c","notes":{},"applied":["x","y"]})");
  auto b = read_cursor(R"({"checkpoint":"c","notes":{},"applied":["y","x"]})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);

  SyncVersion without{"n", "r", "d", std::nullopt};
  SyncVersion empty{"n", "r", "d", std::vector<std::string>{}};
  EXPECT_NE(without, empty);
  std::string out;
  write_sync_version_json(empty, out);
  EXPECT_EQ(out, R"({"noteID":"n","revision":"r","digest":"d","revisions":[]})");
}

// Null is read as absent, and the writer leaves the member out, so null never comes back in the
// output.
TEST(SyncCursorReading, NullIndexIsAbsentAndNotWrittenBack) {
  auto cursor = read_cursor(R"({"checkpoint":"c","notes":{},"applied":[],"revisionIndex":null})");
  ASSERT_TRUE(cursor.has_value()) << cursor.error().message;
  EXPECT_FALSE(cursor->revision_index.has_value());
  EXPECT_EQ(text_of(*cursor), R"({"checkpoint":"c","notes":{},"applied":[]})");
}

// Notes are map entries keyed by id, so the later one replaces the earlier. The members of a
// single version follow the stricter record rule, where a repeated noteID is an error.
TEST(SyncCursorReading, RepeatedNoteIdKeepsTheLaterVersion) {
  auto cursor = read_cursor(
      R"({"checkpoint":"c","applied":[],"notes":{"n":{"noteID":"n","revision":"old","digest":"d"},)"
      R"("n":{"noteID":"n","revision":"new","digest":"d"}}})");
  ASSERT_TRUE(cursor.has_value()) << cursor.error().message;
  EXPECT_EQ(cursor->notes.at("n").revision, "new");
}

// One row of the table below, where `error` is a fragment of the expected message and not its full
// text.
struct CursorCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: reads
};

class SyncCursorReadingCases : public ::testing::TestWithParam<CursorCase> {};

TEST_P(SyncCursorReadingCases, FollowsTheRecordRules) {
  const CursorCase& c = GetParam();
  auto cursor = read_cursor(c.json);
  if (c.error == nullptr) {
    EXPECT_TRUE(cursor.has_value()) << cursor.error().message;
  } else {
    // Stops here if the read succeeded, as error() has no meaning on an expected that holds a
    // value.
    ASSERT_FALSE(cursor.has_value());
    EXPECT_THAT(cursor.error().message, HasSubstr(c.error));
  }
}

// The array form may leave out the optional tail: a cursor takes three or four elements, with null
// allowed as the fourth, and a version takes three or four. One fewer is a length error that still
// names the full count of 4, and a fifth is trailing. A null index counts as seen, so a second one
// is a duplicate. Errors from nested records come through as they are: an index with just a
// version reports its missing seeds. Having revisions does not make up for a missing revision.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncCursorReadingCases,
    ::testing::Values(
        CursorCase{"any_order_other_members",
                   R"({"x":{"a":[1]},"applied":[],"y":[],"notes":{},"checkpoint":"c"})", nullptr},
        CursorCase{"missing_checkpoint_first", R"({})", "missing field `checkpoint`"},
        CursorCase{"missing_notes", R"({"checkpoint":"c","applied":[]})", "missing field `notes`"},
        CursorCase{"missing_applied", R"({"checkpoint":"c","notes":{}})", "missing field `applied`"},
        CursorCase{"applied_null", R"({"checkpoint":"c","notes":{},"applied":null})", "invalid type"},
        CursorCase{"notes_null", R"({"checkpoint":"c","notes":null,"applied":[]})", "invalid type"},
        CursorCase{"applied_number_element", R"({"checkpoint":"c","notes":{},"applied":[1]})",
                   "invalid type"},
        CursorCase{"checkpoint_number", R"({"checkpoint":1,"notes":{},"applied":[]})", "invalid type"},
        CursorCase{"index_null_twice",
                   R"({"checkpoint":"c","notes":{},"applied":[],"revisionIndex":null,"revisionIndex":null})",
                   "duplicate field `revisionIndex`"},
        CursorCase{"checkpoint_twice", R"({"checkpoint":"c","checkpoint":"c","notes":{},"applied":[]})",
                   "duplicate field `checkpoint`"},
        CursorCase{"bad_index", R"({"checkpoint":"c","notes":{},"applied":[],"revisionIndex":{"version":2}})",
                   "missing field `seeds`"},
        CursorCase{"array_three", R"(["c",{},[]])", nullptr},
        CursorCase{"array_four", R"(["c",{},[],null])", nullptr},
        CursorCase{"array_two", R"(["c",{}])",
                   "invalid length 2, expected struct SyncCursor with 4 elements"},
        CursorCase{"array_empty", R"([])", "invalid length 0, expected struct SyncCursor with 4 elements"},
        CursorCase{"array_five", R"(["c",{},[],null,1])", "trailing"},
        CursorCase{"not_a_record", R"(true)", "expected struct SyncCursor"},
        CursorCase{
            "version_without_revision",
            R"({"checkpoint":"c","applied":[],"notes":{"n":{"noteID":"n","digest":"d","revisions":["r"]}}})",
            "missing field `revision`"},
        CursorCase{"version_missing_note_id_first", R"({"checkpoint":"c","applied":[],"notes":{"n":{}}})",
                   "missing field `noteID`"},
        CursorCase{"version_array_three", R"({"checkpoint":"c","applied":[],"notes":{"n":["n","r","d"]}})",
                   nullptr},
        CursorCase{"version_array_two", R"({"checkpoint":"c","applied":[],"notes":{"n":["n","r"]}})",
                   "invalid length 2, expected struct SyncVersion with 4 elements"},
        CursorCase{"version_array_five",
                   R"({"checkpoint":"c","applied":[],"notes":{"n":["n","r","d",[],1]}})", "trailing"},
        CursorCase{"version_not_a_record", R"({"checkpoint":"c","applied":[],"notes":{"n":"v"}})",
                   "expected struct SyncVersion"},
        CursorCase{
            "version_twice",
            R"({"checkpoint":"c","applied":[],"notes":{"n":{"noteID":"n","noteID":"n","revision":"r","digest":"d"}}})",
            "duplicate field `noteID`"},
        CursorCase{"revisions_number", R"({"checkpoint":"c","applied":[],"notes":{"n":["n","r","d",7]}})",
                   "invalid type"}),
    [](const auto& info) { return std::string(info.param.name); });

// Text and value are checked separately for each generated cursor, so a failure shows which of the
// two routes lost something. The text route prints through the writer and parses again, while the
// value route hands the built value straight to the same reader function.
TEST(SyncCursorRoundTrip, TextAndValueFormsReadBackEqual) {
  testing::RecordGenerator gen(0xc0501);
  for (int i = 0; i < 300; ++i) {
    const SyncCursor cursor = gen.cursor();
    auto from_text = read_cursor(text_of(cursor));
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
    EXPECT_EQ(*from_text, cursor);
    auto from_value = json::read_value<SyncCursor>(sync_cursor_to_value(cursor), &read_sync_cursor);
    ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
    EXPECT_EQ(*from_value, cursor);
  }
}

}  // namespace
}  // namespace tarnix
