/*
 * Reads JSON records into a struct through a table of fields and pins both the results and the
 * exact error texts. One path reads raw text, where an error message ends in a line and column;
 * the other first parses the text into a Value, whose errors carry no position. Both end in the
 * same field table, and several tests send one input down both paths to show where they agree and
 * where they differ. The enumerators, their texts, the table order and the expected columns depend
 * on each other, so changing one shifts expectations in several tests.
 */
#include "core/json/record_reader.hpp"

#include <gtest/gtest.h>

#include <array>

#include "core/json/base64.hpp"

namespace tarnix::json {
namespace {

// The enumerators keep the same order as kTargetTexts. read_enum is given only the texts, so the
// position of the match selects the value: "decoy" at index 2 gives Target::decoy.
enum class Target { none, main, decoy };
constexpr std::array<std::string_view, 3> kTargetTexts{"none", "main", "decoy"};

// A record exercising every presence class and the common member readers.
struct Sample {
  std::string name;                   // required
  std::optional<std::int32_t> small;  // optional
  // A missing member leaves this initializer in place; 7 cannot be confused with a zeroed field.
  std::uint64_t count = 7;            // defaulted
  std::optional<std::string> tag;     // optional in objects, required in arrays
  Target target = Target::none;       // defaulted enumeration
  std::optional<Bytes> blob;          // optional byte string
  std::vector<std::int64_t> stamps;   // defaulted list
  std::optional<Value> extra;         // optional any value
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The order matters beyond lookup by name: in the array form the element at index i goes to the
// field at index i, so "tag" is the fourth element. Moving a row changes which arrays are accepted
// and what each element means.
constexpr std::array<Field<Sample>, 8> kSampleFields{{
    {"name", Presence::required, [](Node n, Sample& s) { return read(n, s.name); }},
    {"small", Presence::optional, [](Node n, Sample& s) { return read(n, s.small); }},
    {"count", Presence::defaulted, [](Node n, Sample& s) { return read(n, s.count); }},
    {"tag", Presence::optional_in_object, [](Node n, Sample& s) { return read(n, s.tag); }},
    {"target", Presence::defaulted, [](Node n, Sample& s) { return read_enum(n, s.target, kTargetTexts); }},
    {"blob", Presence::optional, [](Node n, Sample& s) { return read_opt_base64(n, s.blob); }},
    {"stamps", Presence::defaulted, [](Node n, Sample& s) { return read_list(n, s.stamps); }},
    {"extra", Presence::optional, [](Node n, Sample& s) { return read(n, s.extra); }},
}};

std::expected<Sample, ReadError> read_sample(Node n) {
  // The name and the table's size both surface in error texts, as in "expected struct Sample with
  // 8 elements"; adding a field changes those expectations too.
  return read_record<Sample>(n, "Sample", kSampleFields);
}

std::expected<Sample, ReadError> from_text(std::string_view text) {
  return read_json<Sample>(text, &read_sample);
}

std::expected<Sample, ReadError> from_value(std::string_view text) {
  auto v = parse_value(text);
  // A text that does not parse returns here, before any field is looked at, so a syntax error and
  // a field error reach the caller as the same type.
  if (!v) return std::unexpected(v.error());
  return read_value<Sample>(*v, &read_sample);
}

TEST(RecordReader, ObjectFormDefaultsAndAbsence) {
  auto s = from_text(R"({"name":"n"})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->small, std::nullopt);
  EXPECT_EQ(s->count, 7u);
  EXPECT_EQ(s->tag, std::nullopt);
  EXPECT_EQ(s->target, Target::none);
  EXPECT_EQ(s->blob, std::nullopt);
  EXPECT_EQ(s->extra, std::nullopt);
}

// Texts of megabytes (a body holding a picture) are read whole, escaped or
// not, from text and from values: the reader gives them a buffer of their
// own size first.
TEST(RecordReader, LargeTextsReadWhole) {
  std::string escaped_json, escaped_text;
  // Each round adds 10 bytes of JSON that decode to 8, since two of the characters are escaped.
  // That makes 7,000,000 bytes of input and 5,600,000 of text, so the decoded size differs from
  // the input size.
  for (int i = 0; i < 700'000; ++i) {
    escaped_json += R"(ab\\\"cdef)";
    escaped_text += R"(ab\"cdef)";
  }
  const std::string plain(5 << 20, 'Q');
  for (const auto& [json_text, expected] : {std::pair{plain, plain}, std::pair{escaped_json, escaped_text}}) {
    auto s = from_text(R"({"name":")" + json_text + R"(","tag":")" + json_text + "\"}");
    ASSERT_TRUE(s) << s.error().message;
    // The comparison sits inside EXPECT_TRUE so that a failure does not print megabytes of text,
    // as EXPECT_EQ would.
    EXPECT_TRUE(s->name == expected);
    EXPECT_TRUE(s->tag == expected);
    auto v = from_value(R"({"name":")" + json_text + R"("})");
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_TRUE(v->name == expected);
  }
}

TEST(RecordReader, ObjectFormFullAndUnknownMembersSkipped) {
  // The known members come in the reverse of the table order, with unknown ones first and last, so
  // matching has to go by name. The two integers are the largest u64 and the smallest i32.
  const std::string text =
      R"({"zz":[1,{"q":2}],"extra":{"b":1,"a":[null]},"stamps":[-1,2],"blob":"AAEC","target":"decoy",)"
      R"("tag":"t","count":18446744073709551615,"small":-2147483648,"name":"n","zz":null})";
  for (auto s : {from_text(text), from_value(text)}) {
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->small, -2147483648);
    EXPECT_EQ(s->count, 18446744073709551615u);
    EXPECT_EQ(s->tag, "t");
    EXPECT_EQ(s->target, Target::decoy);
    EXPECT_EQ(s->blob, (Bytes{0, 1, 2}));
    EXPECT_EQ(s->stamps, (std::vector<std::int64_t>{-1, 2}));
    // The expected object lists its keys in the other order: equality of values does not depend on
    // the order in which members were written.
    EXPECT_EQ(*s->extra, *parse_value(R"({"a":[null],"b":1})"));
  }
}

TEST(RecordReader, NullRules) {
  // null for an optional member is absent; for a defaulted or required member it is refused.
  auto s = from_text(R"({"name":"n","small":null,"tag":null,"blob":null,"extra":null})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->small, std::nullopt);
  EXPECT_EQ(s->extra, std::nullopt);
  // The column is that of the offending value's first character: the text up to and including the
  // colon after "count" takes 20 characters, so null starts at 21.
  EXPECT_EQ(from_text(R"({"name":"n","count":null})").error().message,
            "invalid type: null, expected u64 at line 1 column 21");
  EXPECT_EQ(from_text(R"({"name":null})").error().message,
            "invalid type: null, expected a string at line 1 column 9");
  EXPECT_EQ(from_value(R"({"name":null})").error().message, "invalid type: null, expected a string");
}

TEST(RecordReader, DuplicatesAndMissingFields) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A duplicate is reported at the value of the second occurrence, even when both values are
  // equal. The null row shows that a null still counts as having seen the member. A missing field
  // is reported at column 1, where the record itself starts.
  const Case cases[] = {
      {R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 20"},
      {R"({"name":"a","small":null,"small":null})", "duplicate field `small` at line 1 column 34"},
      {R"({"small":1})", "missing field `name` at line 1 column 1"},
      {R"({})", "missing field `name` at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto s = from_text(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message, c.message);
    EXPECT_EQ(s.error().kind, ReadErrorKind::data);
  }
  // An in-memory value cannot hold a repeat: the last one wins.
  auto v = from_value(R"({"name":"a","name":"b"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "b");
  EXPECT_EQ(from_value(R"({"small":1})").error().message, "missing field `name`");
}

TEST(RecordReader, ArrayForm) {
  auto full = from_text(R"(["n",1,2,"t","main","",[3],{"x":1}])");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->target, Target::main);
  // An empty base64 string is a present blob of zero bytes, which differs from the nullopt of a
  // missing or null member.
  EXPECT_EQ(full->blob, Bytes{});
  // Four elements are the shortest array accepted here, because "tag" at index 3 must be given.
  // The fields after it keep their defaults, and null still stands for an absent "small".
  auto short_ok = from_text(R"(["n",null,3,"t"])");
  ASSERT_TRUE(short_ok) << short_ok.error().message;
  EXPECT_EQ(short_ok->count, 3u);
  EXPECT_EQ(short_ok->target, Target::none);

  struct Case {
    const char* text;
    const char* raw_message;
    const char* value_message;
  };
  // The nine-element row is where the two paths differ in wording: the text reader stops at the
  // ninth element, in column 33, while the value path knows the whole length and reports 9.
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct Sample with 8 elements at line 1 column 1",
       "invalid length 0, expected struct Sample with 8 elements"},
      // "tag" has no default in the array form.
      {R"(["n",1,2])", "invalid length 3, expected struct Sample with 8 elements at line 1 column 1",
       "invalid length 3, expected struct Sample with 8 elements"},
      {R"(["n",1,2,"t","main","",[3],null,9])", "trailing characters at line 1 column 33",
       "invalid length 9, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct Sample at line 1 column 1",
       "invalid type: integer `7`, expected struct Sample"},
      {R"("n")", "invalid type: string \"n\", expected struct Sample at line 1 column 1",
       "invalid type: string \"n\", expected struct Sample"},
  };
  for (const Case& c : cases) {
    auto raw = from_text(c.text);
    ASSERT_FALSE(raw) << c.text;
    EXPECT_EQ(raw.error().message, c.raw_message);
    auto value = from_value(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().message, c.value_message);
  }
}

TEST(RecordReader, IntegerWidths) {
  struct Case {
    const char* text;
    bool ok;
    const char* message;
  };
  // An integer outside the field's range is an "invalid value", while a number written with a
  // fraction or exponent is an "invalid type", even if it is whole: 1e3 is refused and shown as
  // 1000.0. 18446744073709551616 is one above the largest u64, so it has already become floating
  // point when the field sees it.
  const Case cases[] = {
      {R"({"name":"n","small":2147483647})", true, ""},
      {R"({"name":"n","small":2147483648})", false,
       "invalid value: integer `2147483648`, expected i32 at line 1 column 21"},
      {R"({"name":"n","small":-2147483649})", false,
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 21"},
      {R"({"name":"n","small":1.0})", false,
       "invalid type: floating point `1.0`, expected i32 at line 1 column 21"},
      {R"({"name":"n","small":1e3})", false,
       "invalid type: floating point `1000.0`, expected i32 at line 1 column 21"},
      {R"({"name":"n","small":"1"})", false, "invalid type: string \"1\", expected i32 at line 1 column 21"},
      {R"({"name":"n","small":true})", false,
       "invalid type: boolean `true`, expected i32 at line 1 column 21"},
      {R"({"name":"n","count":-1})", false, "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {R"({"name":"n","count":18446744073709551616})", false,
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 21"},
      {R"({"name":"n","stamps":[9223372036854775807,-9223372036854775808]})", true, ""},
      {R"({"name":"n","stamps":[9223372036854775808]})", false,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 23"},
      {R"({"name":"n","stamps":{}})", false, "invalid type: map, expected a sequence at line 1 column 22"},
  };
  for (const Case& c : cases) {
    auto s = from_text(c.text);
    // This is not fatal, so a row marked ok that fails goes on to the message check, which then
    // prints the actual error against the empty text.
    EXPECT_EQ(bool(s), c.ok) << c.text;
    if (!s) {
      EXPECT_EQ(s.error().message, c.message);
    }
  }
}

TEST(RecordReader, Enumerations) {
  struct Case {
    const char* text;
    bool ok;
    const char* message;
  };
  // A variant may be a string or an object with that variant as its single key and null as its
  // value. Matching is case-sensitive. An unknown key is reported where the object starts, column
  // 22, but a wrong payload at the payload itself, column 30.
  const Case cases[] = {
      {R"({"name":"n","target":"main"})", true, ""},
      {R"({"name":"n","target":{"decoy":null}})", true, ""},
      {R"({"name":"n","target":"Main"})", false,
       "unknown variant `Main`, expected one of `none`, `main`, `decoy` at line 1 column 22"},
      {R"({"name":"n","target":{"x":null}})", false,
       "unknown variant `x`, expected one of `none`, `main`, `decoy` at line 1 column 22"},
      {R"({"name":"n","target":{"main":1}})", false,
       "invalid type: integer `1`, expected unit variant at line 1 column 30"},
      {R"({"name":"n","target":{}})", false,
       "invalid value: map, expected map with a single key at line 1 column 22"},
      {R"({"name":"n","target":3})", false,
       "invalid type: integer `3`, expected string or map at line 1 column 22"},
      {R"({"name":"n","target":null})", false,
       "invalid type: null, expected string or map at line 1 column 22"},
  };
  for (const Case& c : cases) {
    auto s = from_text(c.text);
    EXPECT_EQ(bool(s), c.ok) << c.text;
    if (!s) {
      EXPECT_EQ(s.error().message, c.message);
    }
  }
  // The table above checks only that the object form is accepted; this checks that it yields the
  // right enumerator.
  EXPECT_EQ(from_text(R"({"name":"n","target":{"decoy":null}})")->target, Target::decoy);
}

TEST(RecordReader, ByteStringsAndVaultIds) {
  auto bad = from_text(R"({"name":"n","blob":"AA-="})");
  ASSERT_FALSE(bad);
  // Two positions are combined: the offset counts from 0 inside the decoded string, and the column
  // is where the whole JSON value starts.
  EXPECT_EQ(bad.error().message, "invalid character `-` at offset 2 at line 1 column 20");
  // The JSON escape decodes to a real line break, which the base64 reader skips, leaving AAEC, the
  // bytes 0, 1, 2.
  auto spaced = from_text(R"({"name":"n","blob":"AA\nEC"})");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->blob, (Bytes{0, 1, 2}));
  EXPECT_EQ(from_text(R"({"name":"n","blob":5})").error().message,
            "invalid type: integer `5`, expected a string at line 1 column 20");

  // Surrounding white space is dropped before the length is judged, and upper-case digits are
  // accepted.
  const Value good(" 67E55044-10B1-426F-9247-BB680E5FE0C8\n");
  VaultId id;
  ASSERT_TRUE(read(Node(good), id));
  EXPECT_EQ(id.to_lower(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // One digit short: 35 characters remain, and the parser's own message comes through without a
  // position because the node wraps a Value.
  const Value wrong("67E55044-10B1-426F-9247-BB680E5FE0C");
  auto r = read(Node(wrong), id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid length: expected 32, 36, 38 or 45 characters, found 35");
  const Value number(1);
  EXPECT_EQ(read(Node(number), id).error().message, "invalid type: integer `1`, expected a string");
}

TEST(RecordReader, SyntaxErrorsComeFirst) {
  // The first object alone would be a valid Sample; what follows it makes the whole read fail.
  auto s = from_text(R"({"name":"n"} {)");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ReadErrorKind::trailing);
  // The enclosing object counts as a level, so 127 arrays inside it make 128, which is refused;
  // the 126 arrays below make 127 and still fit.
  auto deep = from_text(R"({"name":"n","extra":)" + std::string(127, '[') + std::string(127, ']') + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, ReadErrorKind::too_deep);
  auto fits = from_text(R"({"name":"n","extra":)" + std::string(126, '[') + std::string(126, ']') + "}");
  EXPECT_TRUE(fits);
}

}  // namespace
}  // namespace tarnix::json
