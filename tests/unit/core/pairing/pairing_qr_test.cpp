/*
 * Checks the path from a pairing text to a QR code in a PNG and back from an image file to the
 * text. Rendered symbols are decoded to grey pixels, examined or combined, re-encoded in other
 * formats and searched again. Reading has three outcomes: an error when the bytes are no image,
 * success without text when no usable symbol is found, and success with the text. The tests
 * therefore check the outer result before they look at the optional inside it.
 */
#include "core/pairing/pairing_qr.hpp"

#include <gtest/gtest.h>

#include <array>

#include "core/pairing/image/image_decode.hpp"
#include "core/pairing/pairing_text.hpp"
#include "tests/unit/core/pairing/image_codecs.hpp"

namespace tarnix {
namespace {

using test_images::Bytes;

// A plain and a sealed pairing text of realistic length.
std::string plain_text() {
  // All inputs are fixed, since the tests call this more than once and compare the results with
  // each other.
  S3SyncConfig config;
  config.endpoint = "https://s3.example.test";
  config.bucket = "notes";
  config.access_key_id = "AKIDEXAMPLE";
  std::array<std::uint8_t, 32> key_bytes{};
  key_bytes.fill(9);
  const VaultKey key(key_bytes);
  auto id = json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  // Copies the text out, because the view points into a temporary that is gone after this
  // statement.
  return std::string(build_pairing_payload(PairingMode::Full, *id, &key, config, "secret-key")->view());
}

std::string sealed_text() {
  S3SyncConfig config;
  config.endpoint = "https://s3.example.test";
  config.bucket = "notes";
  config.access_key_id = "AKIDEXAMPLE";
  auto id = json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 12> nonce{};
  // Sync mode is sealed without a vault key, hence the null pointer.
  return *seal_pairing_document(PairingMode::Sync, *id, nullptr, config, "secret-key", "123456", salt, nonce);
}

// Uses a non-fatal check because the fatal kind cannot be used in a function that returns a value.
// After a failure the caller goes on with an empty image.
GreyImage grey_of_png(const Bytes& png) {
  auto image = decode_grey_image(png);
  EXPECT_TRUE(image.has_value()) << image.error();
  return image.value_or(GreyImage{});
}

TEST(PairingQr, RenderThenDecodeAtEveryScale) {
  for (const std::string& text : {plain_text(), sealed_text()}) {
    std::uint32_t modules = 0;
    for (std::uint32_t scale : {0u, 1u, 4u, 5u, 6u, 8u}) {
      auto png = render_pairing_qr_png(text, scale);
      ASSERT_TRUE(png.has_value()) << core_error_text(png.error());
      const GreyImage image = grey_of_png(*png);
      const std::uint32_t s = scale == 0 ? 1 : scale;
      ASSERT_EQ(image.width, image.height);
      ASSERT_EQ(image.width % s, 0u);
      // Taken once per text, at the first scale, so the later scales must show the same symbol.
      // The 8 is the quiet zone, four modules on either side: a symbol of 57 modules at scale 4 is
      // (57 + 8) * 4 = 260 pixels wide.
      if (modules == 0) modules = image.width / s - 8;
      EXPECT_EQ(image.width, (modules + 8) * s);
      // The quiet zone: four module widths of white on every side.
      for (std::uint32_t i = 0; i < image.width; ++i) {
        // Here d counts inwards from an edge, and the four checks cover top, bottom, left and
        // right. Using i as both column and row relies on the image being square, which was
        // asserted above.
        for (std::uint32_t d = 0; d < 4 * s; ++d) {
          ASSERT_EQ(image.pixels[d * image.width + i], 255);
          ASSERT_EQ(image.pixels[(image.height - 1 - d) * image.width + i], 255);
          ASSERT_EQ(image.pixels[i * image.width + d], 255);
          ASSERT_EQ(image.pixels[i * image.width + image.width - 1 - d], 255);
        }
      }
      auto decoded = decode_pairing_qr_image(*png);
      ASSERT_TRUE(decoded.has_value()) << core_error_text(decoded.error());
      EXPECT_EQ(decoded->value_or(""), text) << "scale " << scale;
    }
  }
}

TEST(PairingQr, ScaleZeroDrawsAsOne) {
  EXPECT_EQ(*render_pairing_qr_png("hello", 0), *render_pairing_qr_png("hello", 1));
}

TEST(PairingQr, PngIsEightBitGreyNotInterlaced) {
  const Bytes png = *render_pairing_qr_png("hello", 2);
  // A PNG has 8 signature bytes, then 8 bytes of chunk length and type, so the header fields start
  // at 16. Width and height fill 16 to 23, which puts the bit depth at 24.
  ASSERT_GT(png.size(), 29u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 0);  // colour type grey
  EXPECT_EQ(png[28], 0);  // no interlace
}

TEST(PairingQr, TooLongText) {
  // The largest QR symbol holds 2953 bytes at its lowest error correction level, so 3000 cannot
  // fit at any setting.
  auto png = render_pairing_qr_png(std::string(3000, 'x'), 1);
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error().kind, CoreErrorKind::Other);
  EXPECT_EQ(png.error().text, "QR encoding failed: data too long");
}

// Two symbols side by side on one white canvas.
GreyImage side_by_side(const GreyImage& a, const GreyImage& b) {
  GreyImage out;
  out.width = a.width + b.width;
  out.height = std::max(a.height, b.height);
  // Widening before the multiplication keeps the product out of 32-bit arithmetic. The white fill
  // also covers the area below the shorter image.
  out.pixels.assign(std::size_t{out.width} * out.height, 255);
  for (std::uint32_t y = 0; y < a.height; ++y) {
    std::copy_n(a.pixels.data() + y * a.width, a.width, out.pixels.data() + y * out.width);
  }
  for (std::uint32_t y = 0; y < b.height; ++y) {
    std::copy_n(b.pixels.data() + y * b.width, b.width, out.pixels.data() + y * out.width + a.width);
  }
  return out;
}

TEST(PairingQr, PairingTextWinsOverAWebAddress) {
  const GreyImage web = grey_of_png(*render_pairing_qr_png("https://example.test/page", 4));
  const GreyImage pairing = grey_of_png(*render_pairing_qr_png(plain_text(), 4));
  EXPECT_EQ(find_pairing_text_in_image(side_by_side(web, pairing)), plain_text());
  // The preference matters just when there is a choice; a web address on its own is still
  // returned.
  EXPECT_EQ(find_pairing_text_in_image(web), "https://example.test/page");
  // Decoded from a file too.
  auto decoded = decode_pairing_qr_image(test_images::encode_png_grey(side_by_side(web, pairing)));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->value_or(""), plain_text());
}

TEST(PairingQr, BlankImagesAndBlankTextsGiveNothing) {
  GreyImage blank;
  blank.width = blank.height = 200;
  blank.pixels.assign(200 * 200, 255);
  auto decoded = decode_pairing_qr_image(test_images::encode_png_grey(blank));
  ASSERT_TRUE(decoded.has_value());
  // A readable image without a symbol is no error, so the result is a success that holds an empty
  // optional.
  EXPECT_FALSE(decoded->has_value());
  const GreyImage spaces = grey_of_png(*render_pairing_qr_png("     ", 4));
  // The symbol itself is valid, but its five spaces are treated like no text.
  EXPECT_FALSE(find_pairing_text_in_image(spaces).has_value());
}

TEST(PairingQr, TextFileIsNoImage) {
  const std::string text = "just some notes\nin a text file\n";
  auto decoded =
      decode_pairing_qr_image(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind, CoreErrorKind::Other);
  EXPECT_TRUE(decoded.error().text.starts_with("Could not decode image: ")) << decoded.error().text;
}

TEST(PairingQr, SameSymbolInEveryFormat) {
  const std::string text = sealed_text();
  const GreyImage image = grey_of_png(*render_pairing_qr_png(text, 4));
  // An all-white second frame of the same size. If the GIF decoder used it in place of the first,
  // no symbol would be found and that case would fail.
  GreyImage other = image;
  std::fill(other.pixels.begin(), other.pixels.end(), 255);
  struct Case {
    std::string name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"png grey", test_images::encode_png_grey(image)},
      {"png rgba", test_images::encode_png_rgba(image)},
      {"jpeg grey", test_images::encode_jpeg(image, false)},
      {"jpeg colour", test_images::encode_jpeg(image, true)},
      {"gif", test_images::encode_gif(image, false)},
      {"gif interlaced", test_images::encode_gif(image, true)},
      {"gif first of two frames", test_images::encode_gif(image, false, &other)},
      {"webp lossless", test_images::encode_webp(image, true)},
      {"webp lossy", test_images::encode_webp(image, false)},
      {"bmp 8", test_images::encode_bmp(image, 8)},
      {"bmp 24", test_images::encode_bmp(image, 24)},
      {"bmp 24 top-down", test_images::encode_bmp(image, 24, true)},
      {"bmp 32 bit fields", test_images::encode_bmp(image, 32)},
  };
  for (const Case& c : cases) {
    auto decoded = decode_pairing_qr_image(c.bytes);
    ASSERT_TRUE(decoded.has_value()) << c.name << ": " << core_error_text(decoded.error());
    // A missing text becomes an empty string, so a symbol that was not found shows up as a
    // mismatch under the format's name.
    EXPECT_EQ(decoded->value_or(""), text) << c.name;
  }
}

}  // namespace
}  // namespace tarnix
