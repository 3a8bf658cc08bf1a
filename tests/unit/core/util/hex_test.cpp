/*
 * Checks hex in both directions and both cases; odd lengths, other characters, spaces and a "0x"
 * prefix are refused, while empty text gives no bytes.
 */
#include "core/util/hex.hpp"

#include <gtest/gtest.h>

namespace tarnix {
namespace {

TEST(Hex, RoundTripsAndRefusesBadText) {
  const std::vector<std::uint8_t> bytes{0x00, 0x9f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "009fa0ff");
  EXPECT_EQ(to_hex_upper(bytes), "009FA0FF");
  EXPECT_EQ(from_hex("009FA0ff"), bytes);
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  for (const char* bad : {"0", "0g", "zz", " 00", "0x00"}) EXPECT_FALSE(from_hex(bad)) << bad;
}

}  // namespace
}  // namespace tarnix
