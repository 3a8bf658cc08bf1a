/*
 * Tests the text form of doubles, first against fixed expected texts and then by reading random
 * values back. Finite values must survive the trip bit for bit.
 */
#include "core/json/number_format.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tarnix::json {
namespace {

TEST(NumberFormat, PinnedTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation runs from 0.00001 up to just below 1e16; outside that range an exponent is
  // used, signed with "+" when positive. 9007199254740993 is 2^53 + 1, which no double holds, so
  // the literal is already ...992 before formatting.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {123.25, "123.25"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-10, "-2.5e-10"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {9007199254740993.0, "9007199254740992.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(NumberFormat, RoundTripsRandomDoubles) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over all exponents, subnormals included, unlike a uniform range
    // of values.
    std::uint64_t bits = rng();
    double d;
    static_assert(sizeof d == sizeof bits);
    std::memcpy(&d, &bits, sizeof d);
    // NaN and the infinities are written as null and cannot be read back as numbers.
    if (!std::isfinite(d)) continue;
    const std::string text = format_double(d);
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ec, std::errc()) << text;
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    // Comparing bytes also catches a lost sign on zero, which == would miss.
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    // Always recognisable as a double: a point or an exponent.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tarnix::json
