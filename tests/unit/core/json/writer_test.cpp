/*
 * Pins the exact bytes of JSON output: string escaping, the canonical form with sorted keys, the
 * size computed ahead of writing, and the streaming TextWriter. The fast escaping code is compared
 * with a plain byte-by-byte version, and the computed size with the length of what is really
 * written, so these tests hold for many inputs without listing each output. Slash escaping is a
 * switch that runs through most of them.
 */
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

namespace tarnix::json {
namespace {

std::string canonical(const Value& v, bool escape_slash = true) {
  std::string out;
  write_canonical_json(v, escape_slash, out);
  return out;
}

TEST(Writer, StringEscapes) {
  struct Case {
    std::string text;
    bool escape_slash;
    std::string json;
  };
  // Only control characters below 0x20, quotes, backslashes and, on request, slashes change; 0x7f
  // and UTF-8 bytes pass through. The row with \x00 gives its length, since the string would
  // otherwise end at the zero byte.
  const Case cases[] = {
      {"plain", false, R"("plain")"},
      {"q\"b\\", false, R"("q\"b\\")"},
      {"a/b", true, R"("a\/b")"},
      {"a/b", false, R"("a/b")"},
      {"\b\f\n\r\t", false, R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), false, R"("\u0000\u0001\u001f")"},
      {"\x0b", false, R"("\u000b")"},
      {"\x7f", false, "\"\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", false, "\"\xe2\x80\xa8\xe2\x80\xa9\""},  // U+2028, U+2029 raw
      {"\xc3\xa9", true, "\"\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_string(out, c.text, c.escape_slash);
    EXPECT_EQ(out, c.json);
  }
}

// Text is scanned eight bytes at a time: a byte to escape is found at every
// place in and across the words, among bytes that look alike (0x1f, 0x20,
// 0x7f, 0x80, 0xff), and in the bytes after the last whole word.
TEST(Writer, EscapesFoundAtEveryOffset) {
  auto one_by_one = [](std::string_view text, bool escape_slash) {
    std::string out;
    for (const char ch : text) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would fall
      // into the branch for control characters.
      const auto c = static_cast<unsigned char>(ch);
      static constexpr char kHex[] = "0123456789abcdef";
      if (c == '"' || c == '\\' || (c == '/' && escape_slash)) {
        out += '\\';
        out += ch;
      } else if (c == '\b') {
        out += "\\b";
      } else if (c == '\f') {
        out += "\\f";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += ch;
      }
    }
    return out;
  };
  // Beside the bytes to escape stand their neighbours, such as 0x21 next to the quote 0x22, and
  // 0x5b and 0x5d around the backslash 0x5c. 0xa2 and 0xdc are the quote and the backslash with
  // the top bit set, which a word-wide test could mistake for them.
  const unsigned char specials[] = {0x00, 0x01, 0x08, 0x0a, 0x1f, '"',  '\\', '/',  0x20,
                                    0x21, 0x2e, 0x5b, 0x5d, 0x7f, 0x80, 0xa2, 0xdc, 0xff};
  for (const bool escape_slash : {false, true}) {
    for (const char around : {'a', '!', '\x80', '\xff'}) {
      for (const unsigned char special : specials) {
        for (std::size_t length = 1; length <= 40; ++length) {
          for (std::size_t at = 0; at < length; ++at) {
            std::string text(length, around);
            text[at] = static_cast<char>(special);
            // For length 20 and at 6 the second one lands at 16, in another word. The two may
            // coincide, as for length 13 and at 8, which leaves a single one.
            if (length > 12) text[length - 1 - at / 2] = static_cast<char>(special);  // a second one
            // Starting with a character shows that the function appends and leaves earlier output
            // alone.
            std::string out = "x";
            append_json_escaped(out, text, escape_slash);
            EXPECT_EQ(out, "x" + one_by_one(text, escape_slash))
                << "byte " << int(special) << " at " << at << " of " << length << " around "
                << int(static_cast<unsigned char>(around)) << " slash " << escape_slash;
          }
        }
      }
    }
  }
}

TEST(Writer, CanonicalKeyOrderIsByteOrderAtEveryLevel) {
  Value v;
  v.set("b", 1);
  v.set("a", 2);
  v.set("B", 3);
  v.set("ab", 4);
  v.set("\xc3\xa9", 5);  // é sorts after z
  // The inner objects have unsorted keys too, one of them inside an array, so sorting must reach
  // through both kinds of container.
  v.set("z", Value(Object{{"y", 1}, {"x", Value(Array{Value(Object{{"d", 1}, {"c", 2}})})}}));
  EXPECT_EQ(canonical(v), R"({"B":3,"a":2,"ab":4,"b":1,"z":{"x":[{"c":2,"d":1}],"y":1},)"
                          "\"\xc3\xa9\":5}");
}

TEST(Writer, CanonicalScalars) {
  EXPECT_EQ(canonical(Value()), "null");
  EXPECT_EQ(canonical(Value(true)), "true");
  EXPECT_EQ(canonical(Value(false)), "false");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
  // before the minus is applied.
  EXPECT_EQ(canonical(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(canonical(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
  // A whole floating-point number keeps its ".0", so it stays distinct from the integer 1.
  EXPECT_EQ(canonical(Value(1.0)), "1.0");
  EXPECT_EQ(canonical(Value(1e16)), "1e+16");
  EXPECT_EQ(canonical(Value(0.00001)), "0.00001");
  EXPECT_EQ(canonical(Value(0.000001)), "1e-6");
  EXPECT_EQ(canonical(Value(Array{})), "[]");
  EXPECT_EQ(canonical(Value(Object{})), "{}");
  EXPECT_EQ(canonical(Value("k/v"), true), R"("k\/v")");
  EXPECT_EQ(canonical(Value("k/v"), false), R"("k/v")");
  Value slash_key;
  slash_key.set("a/b", "c/d");
  EXPECT_EQ(canonical(slash_key, true), R"({"a\/b":"c\/d"})");
}

TEST(Writer, CanonicalSizeIsTheWrittenLength) {
  Value nested;
  nested.set("a/b", Value(Array{Value(), true, false, Value(Object{})}));
  nested.set("\x01q\"\\", Value(Array{}));
  // The string of 13 bytes meets each escape length: five short escapes take 10, two control
  // characters 12, the quote and backslash 4, the rest 3, and the enclosing quotes 2. With the
  // slash that makes 33 when it is escaped and 32 when not.
  const Value values[] = {
      Value(),
      Value(false),
      Value(0),
      Value(std::uint64_t{18446744073709551615u}),
      Value(std::int64_t{-9223372036854775807 - 1}),
      Value(-0.0),
      Value(1e16),
      Value(0.000001),
      Value(123.456),
      Value(std::string("\b\f\n\r\t\x00\x1f/\"\\\x7f\xc3\xa9", 13)),
      Value(Array{1, "x", Value(Array{})}),
      nested,
  };
  for (const Value& v : values) {
    for (bool escape_slash : {false, true}) {
      EXPECT_EQ(canonical_json_size(v, escape_slash), canonical(v, escape_slash).size())
          << canonical(v, escape_slash);
    }
  }
}

// Long texts are sized eight bytes at a time: each byte that needs an escape,
// at every place in and across those groups, next to others or alone.
TEST(Writer, CanonicalSizeOfLongTextsIsTheWrittenLength) {
  for (const char special : {'"', '\\', '/', '\n', '\x01', '\x1f', '\x7f', '\t'}) {
    for (std::size_t at = 0; at < 19; ++at) {
      // 19 bytes are two whole groups of eight and a rest of three.
      std::string text(19, 'a');
      text[at] = special;
      std::string pair = text;
      // The neighbour wraps round, so at 18 the second one goes to index 0.
      pair[(at + 1) % pair.size()] = special;
      // The shortened text ends in the special byte, and the repeated one is empty when at is 0.
      for (const std::string& t : {text, pair, text.substr(0, at + 1), std::string(at, special)}) {
        for (bool escape_slash : {false, true}) {
          const Value v(t);
          EXPECT_EQ(canonical_json_size(v, escape_slash), canonical(v, escape_slash).size())
              << canonical(v, escape_slash);
        }
      }
    }
  }
}

TEST(Writer, TextWriterPlacesCommasAndKeepsOrder) {
  std::string out;
  TextWriter w(out);
  w.begin_object().key("z").string("1").key("a").begin_array().i64(-1).u64(2).f64(0.5).boolean(true).null();
  // Keys given through key() stay in call order, here z, a, m, while an object passed to value()
  // is written in canonical order, so y, x becomes x, y.
  w.begin_object().end_object().end_array().key("m").value(Value(Object{{"y", 1}, {"x", 2}})).end_object();
  EXPECT_EQ(out, R"({"z":"1","a":[-1,2,0.5,true,null,{}],"m":{"x":2,"y":1}})");
}

TEST(Writer, TextWriterNestedRecords) {
  std::string out;
  TextWriter w(out);
  w.begin_array();
  for (int i = 0; i < 2; ++i) {
    // The inner writer is new on each turn and knows nothing of earlier elements, so the comma
    // between the records has to come from the outer one. The two calls must enclose whatever is
    // written to the shared string behind its back.
    w.before_nested();
    TextWriter inner(out);
    inner.begin_object().key("i").i64(i).end_object();
    w.after_nested();
  }
  w.end_array();
  EXPECT_EQ(out, R"([{"i":0},{"i":1}])");
}

}  // namespace
}  // namespace tarnix::json
