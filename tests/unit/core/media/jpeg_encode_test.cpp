// The JPEG encoder of the picture copies and camera previews: libjpeg's own
// baseline encoding with its defaults at the quality asked for, byte for
// byte, and sizes it cannot encode refused.
#include "core/media/jpeg_encode.hpp"
#include "tests/support/jpeg_writer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnix {
namespace {

// Gives a repeatable picture whose three channels differ and whose values wrap at 256. For x = 1,
// y = 2, c = 1 the sum is 7 + 26 + 80 + 2 = 115.
std::uint8_t channel_at(std::uint32_t x, std::uint32_t y, unsigned c) {
  return static_cast<std::uint8_t>((x * 7 + y * 13 + c * 80 + (x * y) % 31) & 0xFF);
}

TEST(JpegEncodeTest, WritesLibjpegsBaselineEncodingAtTheQualityAsked) {
  struct Case {
    std::uint32_t width, height;
    int quality;
  };
  // One pixel is less than an 8x8 block, and 541, 17 and 203 are not multiples of 8, so partly
  // filled blocks at the right and bottom edges are compared too.
  const Case cases[] = {{1, 1, 90}, {640, 360, 75}, {541, 360, 90}, {17, 203, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " q" << c.quality);
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x)
        for (unsigned k = 0; k < 3; ++k) rgb.push_back(channel_at(x, y, k));
    // Widening y first keeps the byte offset in size_t arithmetic. row.size() decides how much is
    // copied, so a row has to be width * 3 bytes long.
    const auto fill = [&](std::uint32_t y, std::span<std::uint8_t> row) {
      std::copy_n(rgb.begin() + std::size_t{y} * c.width * 3, row.size(), row.begin());
    };
    const auto expected = testing_support::write_jpeg(c.width, c.height, fill, c.quality);
    const auto encoded = encode_rgb_jpeg(rgb, c.width, c.height, c.quality);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_TRUE(*encoded == expected) << encoded->size() << " bytes against " << expected.size();
  }
}

TEST(JpegEncodeTest, RefusesSizesItCannotEncode) {
  const std::vector<std::uint8_t> rgb(12, 0x80);
  EXPECT_FALSE(encode_rgb_jpeg(rgb, 3, 2, 90)) << "fewer pixels than the size";
  EXPECT_FALSE(encode_rgb_jpeg(rgb, 0, 1, 90));
  EXPECT_FALSE(encode_rgb_jpeg(rgb, 70000, 0, 90));
  // The buffer holds all 70000 pixels, so the width, beyond the 65535 that JPEG's 16-bit size
  // field can hold, is what is left to refuse.
  const std::vector<std::uint8_t> wide(std::size_t{70000} * 3, 0x80);
  const auto refused = encode_rgb_jpeg(wide, 70000, 1, 90);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

}  // namespace
}  // namespace tarnix
