/*
 * Checks how a change record is written to canonical JSON and read back. The writing tests compare
 * exact bytes; the reading tests send JSON text through parse and look at the record or at part of
 * the error message. The round trip joins both directions on generated records, since change ids
 * depend on the bytes staying the same. The last test covers the object names made from those ids.
 */
#include "core/sync/change_record.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/record_generators.hpp"
#include "tests/support/sample_notes.hpp"

namespace tarnix {
namespace {

using ::testing::HasSubstr;

using testing::bytes;
using testing::sample_note;

std::expected<ChangeRecord, json::ReadError> parse(std::string_view text) {
  return parse_change_record(bytes(text));
}

// Members are sorted by name at both levels, "/" is written as "\/", and members that are not set
// are left out. Setting parents and resolves_conflict afterwards must only append to the output,
// as both names sort behind "parent".
TEST(ChangeRecordWriting, CanonicalBytesSortMembersAndEscapeSlash) {
  ChangeRecord record;
  record.note_id = "n1";
  record.parent = "p";
  record.note = sample_note("n1", "<a href=\"x/y\">b</a>");
  EXPECT_EQ(encode_change_record_canonical(record),
            R"({"note":{"body":"<a href=\"x\/y\">b<\/a>","created":1,"id":"n1","title":"T","updated":2},)"
            R"("noteID":"n1","parent":"p"})");

  record.parents = std::vector<std::string>{"a", "b"};
  record.resolves_conflict = true;
  EXPECT_EQ(encode_change_record_canonical(record),
            R"({"note":{"body":"<a href=\"x\/y\">b<\/a>","created":1,"id":"n1","title":"T","updated":2},)"
            R"("noteID":"n1","parent":"p","parents":["a","b"],"resolvesConflict":true})");
}

TEST(ChangeRecordWriting, OnlyNoteIdAndEmptyParents) {
  ChangeRecord record;
  record.note_id = "n";
  EXPECT_EQ(encode_change_record_canonical(record), R"({"noteID":"n"})");
  // An empty list is not the same as no list: it is written as [], while unset parents leave no
  // member at all.
  record.parents = std::vector<std::string>{};
  EXPECT_EQ(encode_change_record_canonical(record), R"({"noteID":"n","parents":[]})");
}

TEST(ChangeRecordReading, NullNoteIsADeletionAndIsNotWrittenBack) {
  auto record = parse(R"( {"parent":"p","note":null,"noteID":"n"} )");
  ASSERT_TRUE(record.has_value()) << record.error().message;
  EXPECT_FALSE(record->note.has_value());
  EXPECT_EQ(encode_change_record_canonical(*record), R"({"noteID":"n","parent":"p"})");
}

TEST(ChangeRecordReading, ArrayFormWithNullsReadsAsNone) {
  // The array form goes by position, with the note id first.
  auto record = parse(R"(["n",null,null,null,null])");
  ASSERT_TRUE(record.has_value()) << record.error().message;
  ChangeRecord expected;
  expected.note_id = "n";
  EXPECT_EQ(*record, expected);
}

struct ChangeCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: reads
};

class ChangeRecordReadingCases : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeRecordReadingCases, FollowsTheRecordRules) {
  const ChangeCase& c = GetParam();
  auto record = parse(c.json);
  if (c.error == nullptr) {
    EXPECT_TRUE(record.has_value()) << record.error().message;
  } else {
    // This has to be ASSERT: calling error() on a result that holds a record is undefined
    // behaviour, and EXPECT would carry on to it.
    ASSERT_FALSE(record.has_value());
    EXPECT_THAT(record.error().message, HasSubstr(c.error));
  }
}

// Rules the table fixes: unknown members are skipped, a null member still counts for the duplicate
// check, and nothing may follow the record. In the array form the elements after the id may be
// missing, but an empty array or a sixth element fails. The case names become gtest names, so they
// must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeRecordReadingCases,
    ::testing::Values(
        ChangeCase{"only_note_id", R"({"noteID":"n"})", nullptr},
        ChangeCase{"other_members", R"({"x":[1,{"y":null}],"noteID":"n"})", nullptr},
        ChangeCase{"missing_note_id", R"({"parent":"p"})", "missing field `noteID`"},
        ChangeCase{"parent_null_then_parent", R"({"noteID":"n","parent":null,"parent":"p"})",
                   "duplicate field `parent`"},
        ChangeCase{"resolves_true", R"({"noteID":"n","resolvesConflict":true})", nullptr},
        ChangeCase{"resolves_string", R"({"noteID":"n","resolvesConflict":"true"})", "invalid type"},
        ChangeCase{"parents_string", R"({"noteID":"n","parents":"p"})", "invalid type"},
        ChangeCase{"note_bad", R"({"noteID":"n","note":{"title":"t"}})", "missing field `body`"},
        ChangeCase{"note_id_number", R"({"noteID":5})", "invalid type"},
        ChangeCase{"array_one", R"(["n"])", nullptr},
        ChangeCase{"array_empty", R"([])", "invalid length 0, expected struct ChangeRecord with 5 elements"},
        ChangeCase{"array_six", R"(["n",null,null,null,null,null])", "trailing"},
        ChangeCase{"not_a_record", R"(7)", "expected struct ChangeRecord"},
        ChangeCase{"trailing", R"({"noteID":"n"}{})", "trailing"}, ChangeCase{"empty_input", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangeRecordRoundTrip, CanonicalBytesReadBackEqualAndAreStable) {
  // The seed is a constant, so the test does not vary its input by time or chance.
  testing::RecordGenerator gen(0xc4a);
  for (int i = 0; i < 300; ++i) {
    const ChangeRecord record = gen.change();
    const std::string canonical = encode_change_record_canonical(record);
    auto back = parse(canonical);
    // ASSERT ends the whole test at the first canonical text that cannot be read, since back is
    // dereferenced below.
    ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << canonical;
    EXPECT_EQ(*back, record);
    // The same record always gives the same bytes (and so the same change id).
    EXPECT_EQ(encode_change_record_canonical(*back), canonical);
  }
}

TEST(ChangeObjectNames, NamesEveryIdUnchanged) {
  std::set<std::string> names;
  // Names are added to the caller's set, which is not cleared: after the third call the three
  // names of the second are still there.
  change_ids_to_object_names({}, names);
  EXPECT_TRUE(names.empty());

  const std::string id(64, 'a');
  // Ids are not validated: an empty one gives the bare suffix, and a slash or capital letter is
  // kept.
  change_ids_to_object_names({id, "", "x/Y"}, names);
  EXPECT_EQ(names, (std::set<std::string>{id + ".tarnixchange", ".tarnixchange", "x/Y.tarnixchange"}));

  change_ids_to_object_names({id}, names);  // already there: kept once
  EXPECT_EQ(names.size(), 3u);
}

}  // namespace
}  // namespace tarnix
