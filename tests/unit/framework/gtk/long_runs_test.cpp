#include "framework/gtk/long_runs.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/unit/framework/gtk/long_runs_join.hpp"

namespace tarnix::framework::gtk {
namespace {

constexpr std::string_view kNonce = "0123456789abcdef";

std::string data_uri(char fill, std::size_t size = kLongRunBytes) {
  return "data:image/jpeg;base64," + std::string(size, fill);
}

TEST(LongRunsTest, RepeatedLongRunsAreTakenOutOnceAndPutBackExactly) {
  const std::string a = data_uri('A');
  const std::string b = data_uri('B');
  std::string a_altered = a;
  a_altered.back() = 'Z';  // the same size, another picture
  struct Case {
    const char* name;
    std::string json;
    std::size_t runs;  // 0: nothing taken out
  };
  const Case cases[] = {
      {"no picture", R"({"body":"<p>text; base64, and more</p>"})", 0},
      {"a short run stays", R"({"b":")" + data_uri('A', kLongRunBytes - 1) + R"("})", 0},
      {"a run that reaches the end of its string", R"({"b":")" + a + R"("})", 1},
      {"in a body and its versions", R"({"body":"<img src=\")" + a + R"(\">x","history":[{"body":"<img src=\")" + a +
                                         R"(\">"},{"body":"é<img src=\")" + a + R"(\">"}]})",
       1},
      {"two pictures", R"({"body":"<img src=\")" + a + R"(\"><img src=\")" + b + R"(\">","t":")" + b + R"("})", 2},
      {"the same size, another picture", R"(["<img src=\")" + a + R"(\">","<img src=\")" + a_altered + R"(\">"])",
       2},
      {"in a member's name", R"({")" + a + R"(":1,"x":")" + a + R"("})", 1},
      {"a longer run that starts as a copy", R"(["<img src=\")" + a + R"(\">",")" + a + R"(B","<img src=\")" +
                                                 a + R"(\">"])",
       2},
      {"a string never closed", R"({"b":")" + a, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto factored = factor_long_runs(c.json, kNonce);
    if (c.runs == 0) {
      EXPECT_FALSE(factored);
      continue;
    }
    ASSERT_TRUE(factored);
    EXPECT_EQ(factored->runs.size(), c.runs);
    EXPECT_LT(factored->text.size(), c.json.size() - kLongRunBytes * c.runs + 200);
    EXPECT_EQ(factored->mark, "\uF8FF" + std::string(kNonce));
    EXPECT_EQ(join_long_runs(*factored), c.json);
  }
}

TEST(LongRunsTest, APayloadThatHoldsTheMarkIsLeftWhole) {
  const std::string json = R"({"a":")" + data_uri('A') + R"(","b":"\uF8FF0123456789abcdef0\uF8FF"})";
  const std::string raw = R"({"a":")" + data_uri('A') + "\",\"b\":\"\uF8FF" + std::string(kNonce) + "0\uF8FF\"}";
  EXPECT_TRUE(factor_long_runs(json, kNonce)) << "an escaped mark is not the mark";
  EXPECT_FALSE(factor_long_runs(raw, kNonce));
  auto fresh = factor_long_runs(raw);
  ASSERT_TRUE(fresh) << "a random nonce differs";
  EXPECT_EQ(join_long_runs(*fresh), raw);
}

// Many pictures of one size that differ only in their last byte, and the
// first of them again at the end: each distinct one is sent, and the text
// comes back whole.
TEST(LongRunsTest, ManyRunsOfOneSizeComeBackWhole) {
  std::string json = "[";
  const int kCount = 200;
  for (int i = 0; i <= kCount; ++i) {
    std::string run = data_uri('R');
    run.back() = static_cast<char>('a' + (i % kCount) % 26);
    run[run.size() - 2] = static_cast<char>('a' + (i % kCount) / 26);
    json += "\"" + run + "\",";
  }
  json += "0]";
  auto factored = factor_long_runs(json, kNonce);
  ASSERT_TRUE(factored);
  EXPECT_GE(factored->runs.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(join_long_runs(*factored), json);
}

// Texts put together from the pieces that matter (quotes, escapes, the lead,
// runs just under and over the size, non-ASCII text, the mark's own
// characters): whatever is taken out, the text comes back byte for byte,
// and no run holds what would cut a string or an escape.
TEST(LongRunsTest, AnyTextComesBackWhole) {
  std::mt19937 random(20261216);
  const std::string a(kLongRunBytes, 'A');
  const std::string pieces[] = {"\"", "\\\"", "\\", ";base64,", ";BASE64,", "data:image/png", "é😀", "\uF8FF",
                                "\xEF\xA3\xBF", std::string(kNonce), "7", a, a.substr(1), a + "B", "{\"k\":", "]"};
  int taken_apart = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(round);
    auto factored = factor_long_runs(text, kNonce);
    if (!factored) continue;
    ++taken_apart;
    for (std::string_view run : factored->runs) {
      EXPECT_GE(run.size(), kLongRunBytes);
      EXPECT_EQ(run.find_first_of("\"\\"), std::string_view::npos);
    }
    ASSERT_EQ(join_long_runs(*factored), text);
  }
  EXPECT_GT(taken_apart, 30) << "the texts put together hold long runs often enough";
}

}  // namespace
}  // namespace tarnix::framework::gtk
