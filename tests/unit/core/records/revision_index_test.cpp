/*
 * Fixes the JSON form of a revision index: a signed version, a map of seeds and a map of change
 * entries. The tests write an index as text or as a value and read it back with the same record
 * reader, which takes objects as well as positional arrays. The table lists what that reader
 * accepts and which message fragment a refusal carries. Generated indexes then go through the text
 * and value paths and must come back equal.
 */
#include "core/records/revision_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "tests/support/record_generators.hpp"

namespace tarnix {
namespace {

using ::testing::HasSubstr;

// read_json does the parsing and read_revision_index supplies the record's own rules. The value
// round trip at the end uses that same function, so one set of rules serves both sources.
std::expected<RevisionIndex, json::ReadError> read_index(std::string_view text) {
  return json::read_json<RevisionIndex>(text, &read_revision_index);
}

std::string text_of(const RevisionIndex& index) {
  std::string out;
  write_revision_index_json(index, out);
  return out;
}

RevisionIndex sample_index() {
  RevisionIndex index;
  index.version = 2;
  // Seeds and changes are listed out of key order on purpose, "s2" before "s1" and "c1" before
  // "c0", so that sorted output cannot come from insertion order.
  index.seeds = {{"s2", "n2"}, {"s1", "n1"}};
  index.changes = {{"c1", RevisionIndexEntry{"n1", {"p1", "p2"}, true}},
                   {"c0", RevisionIndexEntry{"n2", {}, false}}};
  return index;
}

// Two orders meet in this text. Record members keep declaration order, as in version, seeds,
// changes, while map keys are sorted, so "c0" comes before "c1". An entry without parents still
// writes an empty list.
TEST(RevisionIndexWriting, TextListsMembersInDeclarationOrderAndKeysSorted) {
  EXPECT_EQ(text_of(sample_index()),
            R"({"version":2,"seeds":{"s1":"n1","s2":"n2"},"changes":{"c0":{"noteID":"n2","parents":[],)"
            R"("hasNote":false},"c1":{"noteID":"n1","parents":["p1","p2"],"hasNote":true}}})");
}

TEST(RevisionIndexWriting, EmptyMapsAreEmptyObjectsAndNegativeVersionIsSigned) {
  RevisionIndex index;
  index.version = -1;
  EXPECT_EQ(text_of(index), R"({"version":-1,"seeds":{},"changes":{}})");
  // An expected that holds an error is unequal to any index, so this one comparison covers both a
  // failed read and a wrong result.
  EXPECT_EQ(read_index(text_of(index)), index);
}

// Here the member names are sorted too: changes, seeds, version outside, and hasNote, noteID,
// parents inside an entry. Readers must not depend on member order, since this form and the text
// form differ in it.
TEST(RevisionIndexWriting, ValueFormListsMembersByName) {
  std::string out;
  json::write_canonical_json(revision_index_to_value(sample_index()), false, out);
  EXPECT_EQ(
      out,
      R"({"changes":{"c0":{"hasNote":false,"noteID":"n2","parents":[]},)"
      R"("c1":{"hasNote":true,"noteID":"n1","parents":["p1","p2"]}},"seeds":{"s1":"n1","s2":"n2"},"version":2})");
}

struct IndexCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: reads
};

class RevisionIndexReading : public ::testing::TestWithParam<IndexCase> {};

// The message after EXPECT_TRUE is evaluated only if the check fails, so error() is not called on
// a successful read. In the other branch ASSERT gives the same protection by leaving early.
TEST_P(RevisionIndexReading, FollowsTheRecordRules) {
  const IndexCase& c = GetParam();
  auto index = read_index(c.json);
  if (c.error == nullptr) {
    EXPECT_TRUE(index.has_value()) << index.error().message;
  } else {
    ASSERT_FALSE(index.has_value());
    EXPECT_THAT(index.error().message, HasSubstr(c.error));
  }
}

// The version must be written as a plain integer: 2.0 and 2e0 are refused although they equal 2.
// Its range is that of a signed 32-bit number, so -2147483648 reads while 2147483648 and
// -2147483649, one past either end, do not. Unlike the notebook state, this record has no optional
// tail: its array form needs exactly three elements, and so does an entry's. Among missing members
// the first in declaration order is named, for the index and for an entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevisionIndexReading,
    ::testing::Values(
        IndexCase{"any_order_extra_member", R"({"changes":{},"x":[{"y":1}],"seeds":{},"version":2})",
                  nullptr},
        IndexCase{"version_fraction", R"({"version":2.0,"seeds":{},"changes":{}})", "expected i32"},
        IndexCase{"version_exponent", R"({"version":2e0,"seeds":{},"changes":{}})", "expected i32"},
        IndexCase{"version_string", R"({"version":"2","seeds":{},"changes":{}})", "expected i32"},
        IndexCase{"version_null", R"({"version":null,"seeds":{},"changes":{}})", "expected i32"},
        IndexCase{"version_too_big", R"({"version":2147483648,"seeds":{},"changes":{}})", "invalid value"},
        IndexCase{"version_too_small", R"({"version":-2147483649,"seeds":{},"changes":{}})", "invalid value"},
        IndexCase{"version_min", R"({"version":-2147483648,"seeds":{},"changes":{}})", nullptr},
        IndexCase{"missing_version_first", R"({})", "missing field `version`"},
        IndexCase{"missing_seeds", R"({"version":2,"changes":{}})", "missing field `seeds`"},
        IndexCase{"missing_changes", R"({"version":2,"seeds":{}})", "missing field `changes`"},
        IndexCase{"repeated_member", R"({"version":2,"version":2,"seeds":{},"changes":{}})",
                  "duplicate field `version`"},
        IndexCase{"seeds_null", R"({"version":2,"seeds":null,"changes":{}})", "invalid type"},
        IndexCase{"seed_value_number", R"({"version":2,"seeds":{"a":1},"changes":{}})", "invalid type"},
        IndexCase{"changes_array", R"({"version":2,"seeds":{},"changes":[]})", "invalid type"},
        IndexCase{"array_form", R"([2,{"s":"n"},{"c":["n",["p"],true]}])", nullptr},
        IndexCase{"array_two", R"([2,{}])", "struct RevisionIndex with 3 elements"},
        IndexCase{"array_four", R"([2,{},{},null])", "trailing"},
        IndexCase{"not_a_record", R"("index")", "expected struct RevisionIndex"},
        IndexCase{"entry_parents_null",
                  R"({"version":2,"seeds":{},"changes":{"c":{"noteID":"n","parents":null,"hasNote":true}}})",
                  "invalid type"},
        IndexCase{"entry_without_has_note",
                  R"({"version":2,"seeds":{},"changes":{"c":{"noteID":"n","parents":[]}}})",
                  "missing field `hasNote`"},
        IndexCase{"entry_missing_note_id_first", R"({"version":2,"seeds":{},"changes":{"c":{}}})",
                  "missing field `noteID`"},
        IndexCase{"entry_has_note_number",
                  R"({"version":2,"seeds":{},"changes":{"c":{"noteID":"n","parents":[],"hasNote":0}}})",
                  "invalid type"},
        IndexCase{"entry_array_two", R"({"version":2,"seeds":{},"changes":{"c":["n",[]]}})",
                  "struct RevisionIndexEntry with 3 elements"},
        IndexCase{"entry_array_four", R"({"version":2,"seeds":{},"changes":{"c":["n",[],true,1]}})",
                  "trailing"},
        IndexCase{"entry_not_a_record", R"({"version":2,"seeds":{},"changes":{"c":true}})",
                  "expected struct RevisionIndexEntry"},
        IndexCase{"trailing_text", R"({"version":2,"seeds":{},"changes":{}} x)", "trailing"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys inside seeds and changes are data, so a repeat replaces the earlier value, whereas a
// repeated record member such as version is an error. The later entry wins as a whole: nothing of
// the first "c" is merged into it.
TEST(RevisionIndexReading, RepeatedMapKeysKeepTheLaterValue) {
  auto index = read_index(
      R"({"version":2,"seeds":{"s":"old","s":"new"},)"
      R"("changes":{"c":{"noteID":"a","parents":[],"hasNote":true},"c":{"noteID":"b","parents":["p"],"hasNote":false}}})");
  ASSERT_TRUE(index.has_value()) << index.error().message;
  EXPECT_EQ(index->seeds.at("s"), "new");
  EXPECT_EQ(index->changes.at("c"), (RevisionIndexEntry{"b", {"p"}, false}));
}

// Both levels use the array form here: the index as version, seeds, changes, and an entry as
// noteID, parents, hasNote. The maps themselves remain objects in either form.
TEST(RevisionIndexReading, ArrayFormReadsLikeTheObjectForm) {
  auto from_array =
      read_index(R"([2,{"s1":"n1","s2":"n2"},{"c0":["n2",[],false],"c1":["n1",["p1","p2"],true]}])");
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
  EXPECT_EQ(*from_array, sample_index());
}

// Two layers have to be told apart: the outer result says that reading worked, the inner optional
// says that there is no index. Null is success with nothing inside, not an error.
TEST(RevisionIndexReading, OptionalIndexIsNoneForNull) {
  auto doc = json::parse_raw(" null ");
  ASSERT_TRUE(doc.has_value());
  auto index = read_optional_revision_index(doc->root());
  ASSERT_TRUE(index.has_value());
  EXPECT_FALSE(index->has_value());
}

TEST(RevisionIndexRoundTrip, TextAndValueFormsReadBackEqual) {
  testing::RecordGenerator gen(0x1d3);
  for (int i = 0; i < 300; ++i) {
    const RevisionIndex index = gen.index();
    auto from_text = read_index(text_of(index));
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
    EXPECT_EQ(*from_text, index);
    // The value path skips text altogether, so a fault in one route does not hide behind the
    // other.
    auto from_value = json::read_value<RevisionIndex>(revision_index_to_value(index), &read_revision_index);
    ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
    EXPECT_EQ(*from_value, index);
  }
}

}  // namespace
}  // namespace tarnix
