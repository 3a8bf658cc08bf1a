#include "core/json/reader.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>

#include "core/json/writer.hpp"

namespace tarnix::json {
namespace {

std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(Reader, NumberKinds) {
  struct Case {
    const char* text;
    Kind kind;
  };
  const Case cases[] = {
      {"0", Kind::uint64},
      {"-0", Kind::uint64},  // zero has one representation
      {"5", Kind::uint64},
      {"18446744073709551615", Kind::uint64},
      {"-1", Kind::int64},
      {"-9223372036854775808", Kind::int64},
      {"1.0", Kind::float64},
      {"1e3", Kind::float64},
      {"-0.0", Kind::float64},
      {"18446744073709551616", Kind::float64},  // beyond u64: nearest double
      {"-9223372036854775809", Kind::float64},
  };
  for (const Case& c : cases) {
    auto v = parse_value(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(*parse_value("18446744073709551615")->if_u64(), 18446744073709551615u);
  EXPECT_EQ(*parse_value("-9223372036854775808")->if_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*parse_value("18446744073709551616")->if_double(), 18446744073709551616.0);
  EXPECT_TRUE(std::signbit(*parse_value("-0.0")->if_double()));
}

TEST(Reader, MinusZeroIsZeroThatRemembersItsSign) {
  for (std::string_view text : {"-0", "[-0]", "{\"n\":-0}"}) {
    auto doc = parse_raw(text);
    ASSERT_TRUE(doc) << text;
    auto value = parse_value(text);
    ASSERT_TRUE(value) << text;
    const Value* zero = value->is_array() ? &value->if_array()->front() : value->find("n");
    if (value->is_number()) zero = &*value;
    ASSERT_NE(zero, nullptr) << text;
    EXPECT_TRUE(zero->is_u64()) << text;
    EXPECT_EQ(zero->as_u64(), 0u) << text;
    EXPECT_EQ(*zero, Value(0)) << text;
    EXPECT_TRUE(zero->written_as_minus_zero()) << text;
    std::string written;
    write_canonical_json(*zero, false, written);
    EXPECT_EQ(written, "0") << text;
  }
  for (std::string_view text : {"0", "-1", "10", "-0.0"}) {
    EXPECT_FALSE(parse_value(text)->written_as_minus_zero()) << text;
  }
  Value copy = *parse_value("-0");
  EXPECT_TRUE(copy.written_as_minus_zero());
  copy = Value(0);
  EXPECT_FALSE(copy.written_as_minus_zero());
}

TEST(Reader, DoublesAreCorrectlyRounded) {
  // Inputs near halfway points where a fast conversion can be one unit off.
  const char* texts[] = {"0.1",
                         "2.2250738585072011e-308",
                         "9007199254740993",
                         "1.7976931348623157e308",
                         "0.30000000000000004",
                         "5e-324",
                         "123456789012345678901234567890.5",
                         "7.038531e-26",
                         "1.00000000000000011102230246251565404236316680908203125"};
  for (const char* t : texts) {
    auto v = parse_value(t);
    ASSERT_TRUE(v) << t;
    EXPECT_EQ(*v->as_double(), std::strtod(t, nullptr)) << t;
  }
}

TEST(Reader, NonFiniteNumbersAreRefused) {
  auto v = parse_value("[1e400]");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, ReadErrorKind::syntax);
}

TEST(Reader, StringsDecodeEscapes) {
  auto v = parse_value(R"(["a\/b", "\u00e9\ud83d\ude00", "\n\t"])");
  ASSERT_TRUE(v);
  const Array& a = *v->if_array();
  EXPECT_EQ(*a[0].if_string(), "a/b");
  EXPECT_EQ(*a[1].if_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(*a[2].if_string(), "\n\t");
}

TEST(Reader, SyntaxErrorsWithPositions) {
  struct Case {
    std::string text;
    ReadErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"", ReadErrorKind::syntax, "unexpected end of input at line 1 column 1"},
      {"   ", ReadErrorKind::syntax, "unexpected end of input at line 1 column 4"},
      {"{\"a\":1} x", ReadErrorKind::trailing, "trailing characters at line 1 column 9"},
      {"[1]\n\n]", ReadErrorKind::trailing, "trailing characters at line 3 column 1"},
      {"[1,]", ReadErrorKind::syntax, "syntax error at line 1 column 4"},
      {"{\"a\":1,}", ReadErrorKind::syntax, "syntax error at line 1 column 8"},
      {"// c\n1", ReadErrorKind::syntax, "syntax error at line 1 column 1"},
      {"\"\x01\"", ReadErrorKind::syntax, "syntax error at line 1 column 2"},
      {"\"\xff\"", ReadErrorKind::syntax, "syntax error at line 1 column 2"},
      {"\"\\ud800\"", ReadErrorKind::syntax, "syntax error at line 1 column 8"},
      {"01", ReadErrorKind::trailing, "trailing characters at line 1 column 2"},
      {"nul", ReadErrorKind::syntax, "unexpected end of input at line 1 column 4"},
      {"\"abc", ReadErrorKind::syntax, "unexpected end of input at line 1 column 5"},
  };
  for (const Case& c : cases) {
    auto raw = parse_raw(c.text);
    ASSERT_FALSE(raw) << c.text;
    EXPECT_EQ(raw.error().kind, c.kind) << c.text;
    EXPECT_EQ(raw.error().message, c.message) << c.text;
    auto value = parse_value(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().message, raw.error().message);
  }
}

TEST(Reader, WhiteSpaceAroundTheValue) {
  EXPECT_TRUE(parse_value(" \t\r\n{}\n \t\r"));
  EXPECT_FALSE(parse_value("{}\f"));  // form feed is not JSON white space
  EXPECT_FALSE(parse_value("\xc2\xa0{}"));
}

TEST(Reader, DepthLimitBoundary) {
  EXPECT_TRUE(parse_raw(nested_arrays(127)));
  auto too_deep = parse_raw(nested_arrays(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind, ReadErrorKind::too_deep);
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(parse_value(nested_arrays(128)));
  // Objects count the same way, and the limit is configurable.
  EXPECT_TRUE(parse_raw(R"({"a":{"b":[]}})", ReadOptions{3}));
  EXPECT_FALSE(parse_raw(R"({"a":{"b":[[]]}})", ReadOptions{3}));
  // Scalars never count.
  EXPECT_TRUE(parse_raw("[[1]]", ReadOptions{2}));
}

TEST(Reader, RawKeepsRepeatedMembersValueKeepsLast) {
  const std::string text = R"({"b":1,"a":2,"b":3})";
  auto raw = parse_raw(text);
  ASSERT_TRUE(raw);
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const Member m : raw->root().members()) seen.emplace_back(std::string(m.key), m.value.u64());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 1}, {"a", 2}, {"b", 3}}));
  EXPECT_EQ(raw->root().size(), 3u);

  auto value = parse_value(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->if_object()->size(), 2u);
  EXPECT_EQ(*value->find("b")->if_u64(), 3u);
}

TEST(Reader, RawTreeNavigation) {
  const std::string text = R"({"k":[1,{"x":null},"s",[]],"e":{},"t":true})";
  auto raw = parse_raw(text);
  ASSERT_TRUE(raw);
  auto it = raw->root().members().begin();
  const Member k = *it;
  EXPECT_EQ(k.key, "k");
  ASSERT_TRUE(k.value.is_array());
  EXPECT_EQ(k.value.size(), 4u);
  std::vector<Kind> kinds;
  for (const Node e : k.value.elements()) kinds.push_back(e.kind());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::uint64, Kind::object, Kind::string, Kind::array}));
  ++it;
  EXPECT_EQ((*it).key, "e");
  EXPECT_EQ((*it).value.size(), 0u);
  ++it;
  EXPECT_EQ((*it).key, "t");
  EXPECT_TRUE((*it).value.boolean());
  ++it;
  EXPECT_TRUE(it == raw->root().members().end());

  // The raw tree converts to the same value as the value path.
  EXPECT_EQ(raw->root().to_value(), *parse_value(text));
}

// Texts without escapes are read where they stand in the input, the others
// from the document's own decoded copy; names and values, long and empty
// ones, read the same either way.
TEST(Reader, RawTextsWithAndWithoutEscapes) {
  const std::string long_plain(5000, 'p');
  const std::string long_escaped = std::string(3000, 'e') + "\\\\" + std::string(6000, 'f');
  const std::string text = R"({"plain":")" + long_plain + R"(","a\u0062":")" + long_escaped +
                           R"(","":"","q\"":["x\/y","",")" + long_plain + R"("]})";
  auto raw = parse_raw(text);
  ASSERT_TRUE(raw);
  std::vector<std::string> keys;
  std::vector<std::string> strings;
  for (const Member m : raw->root().members()) {
    keys.emplace_back(m.key);
    if (m.value.is_string()) strings.emplace_back(m.value.string());
    if (m.value.is_array())
      for (const Node e : m.value.elements()) strings.emplace_back(e.string());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"plain", "ab", "", "q\""}));
  const std::string decoded = std::string(3000, 'e') + "\\" + std::string(6000, 'f');
  EXPECT_EQ(strings, (std::vector<std::string>{long_plain, decoded, "", "x/y", "", long_plain}));
  // A document moved elsewhere still reads its texts.
  RawDocument moved = std::move(*raw);
  EXPECT_EQ(moved.root().to_value(), *parse_value(text));
}

// Taking a long text empties it, so only a node the caller may change takes
// one: a reader handed a const node can only read it.
template <class N>
concept TakesLongText = requires(N node, std::string& out) {
  node.take_long_text(out);
};
static_assert(TakesLongText<Node>);
static_assert(!TakesLongText<const Node>);

// Long escaped texts of a document read with hand_over_long_texts are each
// decoded into a string of their own, which a reader can take without a copy.
// Every text reads the same as without the option, wherever its escapes are
// (at its very start it stays in the arena and is not taken), and a quote
// after backslashes ends the text only when they are even.
TEST(Reader, LongTextsAreHandedOverWhole) {
  const std::size_t big = kHandedOverText + 4096;
  std::string slashes_json, slashes_text;  // a picture's data: base64 with an escaped '/' now and then
  for (std::size_t i = 0; slashes_text.size() < big; ++i) {
    slashes_json += std::string(63, 'A' + static_cast<char>(i % 26)) + "\\/";
    slashes_text += std::string(63, 'A' + static_cast<char>(i % 26)) + "/";
  }
  struct Case {
    const char* what;
    std::string json;  // the string's JSON form, without its quotes
    std::string text;  // what it reads as
    bool taken;
  };
  const Case cases[] = {
      {"escapes throughout", slashes_json, slashes_text, true},
      {"an escape at its start", "\\u00e9" + slashes_json, "\xc3\xa9" + slashes_text, false},
      {"no escape", std::string(big, 'p'), std::string(big, 'p'), false},
      {"just too short", "\\/" + std::string(kHandedOverText - 2, 'q'),
       "/" + std::string(kHandedOverText - 2, 'q'), false},
      {"quotes after backslashes near its end", "x\\/" + std::string(big, 'r') + "\\\\\\\"\\\\" + "\\\"",
       "x/" + std::string(big, 'r') + "\\\"\\\"", true},
  };
  for (const Case& c : cases) {
    // Each text twice, after a key that had an escape, and a short text after them.
    const std::string json = R"({"k\u0031":[")" + c.json + R"(",")" + c.json + R"(","end\/"]})";
    for (const bool hand_over : {false, true}) {
      auto raw = parse_raw(json, ReadOptions{.hand_over_long_texts = hand_over});
      ASSERT_TRUE(raw) << c.what << ": " << raw.error().message;
      const Member member = *raw->root().members().begin();
      EXPECT_EQ(member.key, "k1") << c.what;
      std::vector<Node> items;
      for (const Node e : member.value.elements()) items.push_back(e);
      ASSERT_EQ(items.size(), 3u);
      for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(items[i].string() == c.text) << c.what;
        std::string out = "old";
        const bool took = items[i].take_long_text(out);
        EXPECT_EQ(took, hand_over && c.taken) << c.what;
        if (took) {
          EXPECT_TRUE(out == c.text) << c.what;
          EXPECT_TRUE(items[i].string().empty()) << c.what;
        } else {
          EXPECT_EQ(out, "old") << c.what;
        }
      }
      EXPECT_EQ(items[2].string(), "end/") << c.what;
    }
  }
}

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// "[0,1,...]": one node per number, so the node list is the bulk of what a
// reading takes (some 8 MiB here).
std::string number_list(std::size_t count, std::size_t from) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(from + i);
  return text + "]";
}

// A reading on a thread that has released a large document takes that
// document's node list: it reads right, and faults in no fresh pages for its
// nodes (each reading of a large document faulted all of them in again).
// While the first document is held, a second reading has a list of its own.
TEST(Reader, ALaterReadingTakesTheReleasedNodeList) {
  constexpr std::size_t kCount = 200'000;
  const std::string first_text = number_list(kCount, 0);
  const std::string second_text = number_list(kCount, 7);
  const auto reads_numbers = [](const RawDocument& doc, std::size_t from) {
    std::size_t expected = from;
    for (const Node e : doc.root().elements())
      if (e.u64() != expected++) return false;
    return expected == from + kCount;
  };
  const long before_first = minor_faults();
  {
    auto first = parse_raw(first_text);
    ASSERT_TRUE(first);
    auto held = parse_raw(second_text);
    ASSERT_TRUE(held);
    EXPECT_TRUE(reads_numbers(*first, 0));
    EXPECT_TRUE(reads_numbers(*held, 7));
  }
  const long first_faults = minor_faults() - before_first;
  const long before_second = minor_faults();
  auto second = parse_raw(second_text);
  const long second_faults = minor_faults() - before_second;
  ASSERT_TRUE(second);
  EXPECT_TRUE(reads_numbers(*second, 7));
  // The two held documents faulted in two lists; the later one none.
  EXPECT_LT(second_faults * 8, first_faults)
      << "first two readings " << first_faults << ", later one " << second_faults;
}

TEST(Reader, NodePositionsPointAtValues) {
  const std::string text = "{\n  \"a\": [1, \"two\"],\n  \"b\": {\"c\": false}\n}";
  auto raw = parse_raw(text);
  ASSERT_TRUE(raw);
  auto members = raw->root().members();
  auto it = members.begin();
  const Node a = (*it).value;
  auto elements = a.elements().begin();
  ++elements;
  EXPECT_EQ((*elements).error("x").message, "x at line 2 column 12");
  ++it;
  const Node c = (*(*it).value.members().begin()).value;
  EXPECT_EQ(c.error("x").message, "x at line 3 column 14");
  EXPECT_EQ(raw->root().error("x").message, "x at line 1 column 1");
  // Values from memory have no position.
  const Value v(1);
  EXPECT_EQ(Node(v).error("x").message, "x");
}

TEST(Reader, DescribeShapes) {
  struct Case {
    const char* text;
    const char* description;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"7", "integer `7`"},
      {"-7", "integer `-7`"},
      {"1.0", "floating point `1.0`"},
      {"1e3", "floating point `1000.0`"},
      {R"("x\"y")", R"(string "x\"y")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) {
    auto raw = parse_raw(c.text);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->root().describe(), c.description);
    auto v = parse_value(c.text);
    EXPECT_EQ(Node(*v).describe(), c.description);
  }
}

TEST(Reader, ValueAccessors) {
  auto v = parse_value(R"({"s":"t","u":5,"i":-5,"d":2.5,"b":false,"n":null,"big":18446744073709551615})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("s")->as_string(), "t");
  EXPECT_EQ(v->find("u")->as_i64(), 5);
  EXPECT_EQ(v->find("i")->as_i64(), -5);
  EXPECT_EQ(v->find("i")->as_u64(), std::nullopt);
  EXPECT_EQ(v->find("big")->as_i64(), std::nullopt);
  EXPECT_EQ(v->find("d")->as_i64(), std::nullopt);
  EXPECT_EQ(v->find("d")->as_double(), 2.5);
  EXPECT_EQ(v->find("b")->as_bool(), false);
  EXPECT_TRUE(v->find("n")->is_null());
  EXPECT_EQ(v->find("missing"), nullptr);
  // Numbers keep their kind in equality.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(std::int64_t{3}), Value(std::uint64_t{3}));
}

TEST(Reader, CheckAcceptsWhatParseAccepts) {
  const std::string cases[] = {
      "{}",
      "[]",
      "0",
      "-0",
      "\"\"",
      " \t\r\n{\"a\":[1,2.5,-3e2,true,false,null]}\n",
      R"({"b":1,"b":2})",
      "\"\\u00e9\\ud83d\\ude00\"",
      "\"\xc3\xa9\"",
      "18446744073709551615",
      "18446744073709551616",
      "1e308",
      "1e309",
      "-1e400",
      "1e-400",
      "[1,]",
      "{\"a\":1,}",
      "// c\n1",
      "\"\x01\"",
      "\"\xff\"",
      "\"\\ud800\"",
      "01",
      "nul",
      "\"abc",
      "",
      "   ",
      "{}\f",
      "{\"a\":1} x",
      "[1]\n\n]",
      nested_arrays(127),
      nested_arrays(128),
      "[" + std::string(300000, ' ') + "\"" + std::string(300000, 'y') + "\"]",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(check_json(text), parse_raw(text).has_value()) << text.substr(0, 40);
  }
  for (std::size_t levels : {std::size_t{2}, std::size_t{3}}) {
    for (const std::string text : {R"({"a":{"b":[]}})", R"({"a":{"b":[[]]}})", "[[1]]", "[[[1]]]"}) {
      EXPECT_EQ(check_json(text, ReadOptions{.max_levels = levels}),
                parse_raw(text, ReadOptions{.max_levels = levels}).has_value())
          << text << " " << levels;
    }
  }
}

}  // namespace
}  // namespace tarnix::json
