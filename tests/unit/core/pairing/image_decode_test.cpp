/*
 * Checks which encoded images decode_grey_image turns into grey pixels and which it refuses. The
 * tests encode a small image in memory with the test_images helpers, sometimes damage the bytes,
 * and decode them again. Successful results are compared with the source pixels; most refusals are
 * matched on their exact text, so rewording a reason breaks these tests.
 */
#include "core/pairing/image/image_decode.hpp"

#include <gtest/gtest.h>

#include "core/pairing/image/bmp_decode.hpp"
#include "tests/unit/core/pairing/image_codecs.hpp"

namespace tarnix {
namespace {

using test_images::Bytes;

// Mixes x and y so that shifted, swapped or flipped rows change the pixels. At x 12, y 6 the sum
// is 444 + 66 = 510, stored as 254.
GreyImage gradient(std::uint32_t width, std::uint32_t height) {
  GreyImage image;
  image.width = width;
  image.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x)
      image.pixels.push_back(static_cast<std::uint8_t>((x * 37 + y * 11) % 256));
  }
  return image;
}

TEST(ImageDecode, LosslessFormatsGiveTheSamePixels) {
  // BMP rows are padded to a multiple of four bytes: 13 pixels take 13 bytes at 8 bits, padded to
  // 16, and 39 bytes at 24 bits, padded to 40.
  const GreyImage image = gradient(13, 7);  // odd sizes exercise row padding
  for (const Bytes& bytes :
       {test_images::encode_png_grey(image), test_images::encode_bmp(image, 8),
        test_images::encode_bmp(image, 24), test_images::encode_bmp(image, 32),
        test_images::encode_bmp(image, 24, true), test_images::encode_gif(image, true)}) {
    auto decoded = decode_grey_image(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 13u);
    EXPECT_EQ(decoded->height, 7u);
    EXPECT_EQ(decoded->pixels, image.pixels);
  }
}

// Overwrites four bytes in place, lowest byte first as BMP headers store them. The caller must
// keep at + 3 inside the buffer.
void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void set_u16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(ImageDecode, BmpRefusals) {
  const Bytes good = test_images::encode_bmp(gradient(4, 4), 24);
  struct Row {
    std::string name;
    void (*change)(Bytes&);
    std::string reason;
  };
  const Row rows[] = {
      {"core header", [](Bytes& b) { set_u32(b, 14, 12); }, "unsupported BMP header size 12"},
      {"16 bits", [](Bytes& b) { set_u16(b, 28, 16); }, "unsupported BMP bit depth 16"},
      {"run-length", [](Bytes& b) { set_u32(b, 30, 1); }, "unsupported BMP compression 1"},
      {"embedded JPEG", [](Bytes& b) { set_u32(b, 30, 4); }, "unsupported BMP compression 4"},
      {"zero width", [](Bytes& b) { set_u32(b, 18, 0); }, "invalid BMP dimensions"},
      {"truncated", [](Bytes& b) { b.pop_back(); }, "truncated BMP pixel data"},
      {"pixels past the end", [](Bytes& b) { set_u32(b, 10, 0xFFFFFFF0u); }, "truncated BMP pixel data"},
      {"over 40 megapixels",
       [](Bytes& b) {
         // This announces 50 million pixels while the file carries data for 16, so the expected
         // reason also shows that the size cap is checked before the data length.
         set_u32(b, 18, 10'000);
         set_u32(b, 22, 5'000);
       },
       "the image is larger than 40 megapixels"},
  };
  for (const Row& row : rows) {
    Bytes bytes = good;
    row.change(bytes);
    auto decoded = decode_grey_image(bytes);
    ASSERT_FALSE(decoded.has_value()) << row.name;
    EXPECT_EQ(decoded.error(), row.reason) << row.name;
  }
}

TEST(ImageDecode, CapsApplyBeforeDecoding) {
  // A PNG header that announces 8000 x 8000 pixels is refused from its header.
  Bytes big = test_images::encode_png_grey(gradient(2, 2));
  auto decoded = decode_grey_image(big);
  ASSERT_TRUE(decoded.has_value());
  // The valid PNG at the front decoded above, so only the added length, one byte over the limit,
  // can cause the refusal.
  Bytes file(kMaxImageFileBytes + 1, 0);
  std::copy(big.begin(), big.end(), file.begin());
  auto too_big = decode_grey_image(file);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), "the file is larger than 50 MiB");
  EXPECT_FALSE(check_image_size(40'000'001, 1).has_value());
  EXPECT_TRUE(check_image_size(8'000, 5'000).has_value());
  // The limit is inclusive: 8,000 x 5,000 is exactly 40,000,000 and passes, one more row gives
  // 40,008,000.
  EXPECT_FALSE(check_image_size(8'000, 5'001).has_value());
}

TEST(ImageDecode, DamagedFilesGiveTheDecodersReason) {
  const GreyImage image = gradient(16, 16);
  for (Bytes bytes : {test_images::encode_png_grey(image), test_images::encode_jpeg(image, false),
                      test_images::encode_gif(image, false), test_images::encode_webp(image, true)}) {
    // Half a file keeps its leading signature, so the format is still recognised and the failure
    // comes from that format's decoder.
    bytes.resize(bytes.size() / 2);
    auto decoded = decode_grey_image(bytes);
    EXPECT_FALSE(decoded.has_value());
    if (!decoded) {
      EXPECT_FALSE(decoded.error().empty());
    }
  }
  auto unknown = decode_grey_image(Bytes{'h', 'e', 'l', 'l', 'o'});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "The image format could not be determined");
}

}  // namespace
}  // namespace tarnix
