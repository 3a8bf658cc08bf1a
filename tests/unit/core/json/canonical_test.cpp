/*
 * Tests the checker of stored JSON documents, which takes a text, a nesting limit and a flag for
 * refusing repeated top-level keys, and answers with success or a fault kind and a message ending
 * in line and column. Its verdicts on numbers are compared with those of parse_value on the same
 * texts, and what write_canonical_json produces has to pass both.
 */
#include "core/json/canonical.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix::json {
namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

// The outermost container is not counted against the limit: 32 admits 33 nested brackets, and the
// 34th is refused where it opens, hence column 34.
TEST(Canonical, DepthBoundary) {
  EXPECT_TRUE(check_canonical_json(nested(33), 32, true));
  auto r = check_canonical_json(nested(34), 32, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fault, CanonicalFault::too_deep);
  EXPECT_EQ(r.error().message, "nesting deeper than 32 levels at line 1 column 34");
  // Objects count like arrays; scalars never count.
  std::string objects;
  // Puts 33 objects around the 1, as deep as the limit allows, so the extra wrapping further down
  // makes 34 and is refused.
  for (int i = 0; i < 33; ++i) objects += "{\"a\":";
  objects += "1" + std::string(33, '}');
  EXPECT_TRUE(check_canonical_json(objects, 32, true));
  EXPECT_FALSE(check_canonical_json("{\"a\":" + objects + "}", 32, true));
}

TEST(Canonical, DuplicateKeysOnlyAtTheTopLevel) {
  struct Case {
    const char* text;
    bool reject;
    bool ok;
  };
  // A key inside a nested object is no repeat of the same key at the top, and an object held by an
  // array does not count as top level even when it is the only one.
  const Case cases[] = {
      {R"({"id":1,"id":1})", true, false},
      {R"({"id":1,"i\u0064":2})", true, false},  // escapes decoded before comparing
      {R"({"id":1,"id":1})", false, true},
      {R"({"a":{"id":1,"id":2}})", true, true},  // nested repeats pass this check
      {R"([{"id":1,"id":2}])", true, true},
      {R"({"a":1,"b":{"a":2},"c":3})", true, true},
  };
  for (const Case& c : cases) {
    auto r = check_canonical_json(c.text, 32, c.reject);
    EXPECT_EQ(bool(r), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().fault, CanonicalFault::duplicate_key) << c.text;
    }
  }
  // The position is that of the repeated key's closing quote, the 13th character, not of its
  // opening quote at column 10.
  EXPECT_EQ(check_canonical_json(R"({"id":1, "id":2})", 32, true).error().message,
            "duplicate key \"id\" at line 1 column 13");
}

// Both readers of stored documents take the same numbers: the checker
// refuses what the value reader refuses, with the reader's words.
TEST(Canonical, NumbersAgreeWithTheValueReader) {
  // Several entries straddle the rounding edges of a double: 1.7976931348623158e308 still rounds
  // down to the largest finite value while ...159e308 overflows, and 2e-324 rounds to zero. The
  // 400 nines overflow without any exponent.
  const std::string numbers[] = {"0",
                                 "-0",
                                 "1e308",
                                 "1.7976931348623157e308",
                                 "1.7976931348623158e308",
                                 "1.7976931348623159e308",
                                 "1e309",
                                 "1e400",
                                 "-1e400",
                                 "1E400",
                                 "1e-400",
                                 "4.9e-324",
                                 "2e-324",
                                 "123456789012345678901234567890",
                                 "1e99999999999",
                                 std::string(400, '9')};
  for (const std::string& number : numbers) {
    for (const std::string& text : {number, "[" + number + "]", R"({"a":{"b":)" + number + "}}"}) {
      const auto read = parse_value(text);
      const auto checked = check_canonical_json(text, 32, true);
      EXPECT_EQ(checked.has_value(), read.has_value()) << text;
      // A mismatch above does not end the test, so both results must be known failures before
      // their errors are read.
      if (!read && !checked) {
        EXPECT_EQ(checked.error().fault, CanonicalFault::syntax) << text;
        EXPECT_EQ(checked.error().message, read.error().message) << text;
      }
    }
  }
  const auto refused = check_canonical_json("[1e400]", 32, true);
  ASSERT_FALSE(refused);
  // Column 7 is the closing bracket, just past the number, which itself starts at column 2.
  EXPECT_EQ(refused.error().message, "number out of range at line 1 column 7");
}

TEST(Canonical, SyntaxAndTrailingBytes) {
  // Neither sorted keys nor compact spacing is required: "b" stands before "a", and white space
  // may surround any token.
  EXPECT_TRUE(check_canonical_json("{\"b\" : 1 ,\n \"a\":\"x\\/y\"} \n\r\t", 32, true));
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "unexpected end of input at line 1 column 1"}, {"{} x", "trailing characters at line 1 column 4"},
      {"{}\f", "trailing characters at line 1 column 3"}, {"{\"a\":}", "syntax error at line 1 column 6"},
      {"\"\x01\"", "syntax error at line 1 column 2"},    {"[1,]", "syntax error at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto r = check_canonical_json(c.text, 32, true);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().fault, CanonicalFault::syntax) << c.text;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(Canonical, WrittenTextPassesAndReadsBack) {
  Value v;
  v.set("payload", "a/b");
  v.set("id", "X");
  v.set("nested", Value(Array{Value(1.5), Value(-3), Value(Object{{"k", nullptr}})}));
  // Value equality tells integers from doubles, so -3 must come back as an integer and 1.5 as a
  // double under both settings of the flag.
  for (bool escape : {true, false}) {
    std::string text;
    write_canonical_json(v, escape, text);
    EXPECT_TRUE(check_canonical_json(text, 32, true)) << text;
    EXPECT_EQ(*parse_value(text), v);
  }
}

}  // namespace
}  // namespace tarnix::json
