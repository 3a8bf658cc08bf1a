// The small copies of large pictures: their sizes and formats, pictures
// turned by their Exif orientation, and broken or hostile files refused.
#include "core/media/picture_copy.hpp"
#include "tests/support/jpeg_writer.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

namespace tarnix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixel = std::function<std::array<std::uint8_t, 4>(std::uint32_t x, std::uint32_t y)>;

// A flat colour comes through averaging unchanged and through JPEG nearly so, which lets the size
// tests compare pixels of a scaled copy with 128.
std::array<std::uint8_t, 4> grey(std::uint32_t, std::uint32_t) {
  return {128, 128, 128, 255};
}

// A JPEG of `pixel` (its alpha ignored), with an Exif orientation when one is given.
Bytes jpeg_of(std::uint32_t width, std::uint32_t height, const Pixel& pixel = grey, int orientation = 0) {
  auto fill = [&](std::uint32_t y, std::span<std::uint8_t> row) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto p = pixel(x, y);
      // The row holds three bytes per pixel, so pixel x starts at x * 3 and the fourth value, the
      // alpha, must stay out or it would run into the next pixel.
      std::copy(p.begin(), p.begin() + 3, row.begin() + x * 3);
    }
  };
  return testing_support::write_jpeg(width, height, fill, 95, orientation);
}

Bytes png_of(std::uint32_t width, std::uint32_t height, const Pixel& pixel = grey) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto p = pixel(x, y);
      rgba.insert(rgba.end(), p.begin(), p.end());
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no output buffer libpng only works out the size needed; the second call then writes into
  // a buffer of that size. The resize afterwards trims it to the length really written. A row
  // stride of 0 means tightly packed rows, which is how rgba was filled.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  Bytes bytes(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  // Pixels lie row by row, four bytes each: in a picture 10 wide, (2, 1) starts at byte (1 * 10 +
  // 2) * 4 = 48. The position isn't checked, so x and y must lie inside the picture.
  std::array<int, 4> at(std::uint32_t x, std::uint32_t y) const {
    const auto* p = &pixels[(y * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// A copy decoded again, by the codecs' own readers.
Rgba decode(const PictureCopy& copy) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba out;
  if (copy.mime == "image/png") {
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, copy.bytes.data(), copy.bytes.size()));
    // Reading the header fills in the file's own format, so RGBA can only be asked for after it.
    // It must also come before PNG_IMAGE_SIZE, which works out the buffer from the format.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
    return out;
  }
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before the decompressor is created, since creation can
  // already report errors. libjpeg's standard handler ends the process on a fatal error, so a copy
  // that can't be decoded stops the whole test program.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, copy.bytes.data(), copy.bytes.size());
  jpeg_read_header(&d, TRUE);
  // jpeg_read_header sets a default output colour space, so this must follow it, and it must come
  // before decompression starts. The row buffer of three bytes per pixel depends on it.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  out.width = d.output_width;
  out.height = d.output_height;
  std::vector<std::uint8_t> row(out.width * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW line = row.data();
    jpeg_read_scanlines(&d, &line, 1);
    // JPEG has no alpha, so each pixel is given 255; at() can then read both formats with the same
    // four-byte step.
    for (std::uint32_t x = 0; x < out.width; ++x)
      out.pixels.insert(out.pixels.end(), {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 255});
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

struct SizeCase {
  const char* name;
  bool jpeg;
  std::uint32_t width, height;
  std::uint32_t copy_width, copy_height;  // 0: no copy, the picture fits
};

TEST(PictureCopy, IsScaledToFitTheShownSizeAndKeepsItsFormat) {
  // The sizes follow from a bound of 1280 x 360 with the smaller of the two scales. 3000 x 2000
  // takes 360 / 2000 = 0.18 and gives 540 x 360; 4500 x 500 takes 1280 / 4500 and gives 1280 x
  // 142. Sides are rounded to the nearest pixel: 1001 * 360 / 777 is 463.8 and becomes 464. A
  // picture of exactly 1280 x 360 still fits.
  const SizeCase cases[] = {
      {"wide photo", true, 3000, 2000, 540, 360}, {"four by three", true, 4000, 3000, 480, 360},
      {"odd sides", true, 1001, 777, 464, 360},   {"panorama (width bound)", true, 4500, 500, 1280, 142},
      {"grey PNG", false, 1500, 600, 900, 360},   {"tall PNG", false, 500, 2000, 90, 360},
      {"thin strip", false, 4000, 10, 1280, 3},   {"fits as it is", true, 1280, 360, 0, 0},
      {"small PNG", false, 200, 100, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.jpeg ? jpeg_of(c.width, c.height) : png_of(c.width, c.height);
    auto copy = make_picture_copy(bytes);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    // The result has two levels: an error for a file that can't be used, and inside a success an
    // empty optional when the picture is small enough to be shown as it is.
    if (c.copy_width == 0) {
      EXPECT_FALSE(copy->has_value());
      continue;
    }
    ASSERT_TRUE(copy->has_value());
    const PictureCopy& made = **copy;
    EXPECT_EQ(made.mime, c.jpeg ? "image/jpeg" : "image/png");
    EXPECT_EQ(made.width, c.copy_width);
    EXPECT_EQ(made.height, c.copy_height);
    const Rgba again = decode(made);
    EXPECT_EQ(again.width, c.copy_width);
    EXPECT_EQ(again.height, c.copy_height);
    // The tolerance of 3 leaves room for JPEG's losses; the same check serves the PNG cases.
    const auto middle = again.at(again.width / 2, again.height / 2);
    EXPECT_NEAR(middle[0], 128, 3);
    EXPECT_NEAR(middle[1], 128, 3);
    EXPECT_NEAR(middle[2], 128, 3);
  }
}

TEST(PictureCopy, AJpegsCopyIsTheBaselineEncodingOfItsPixelsAtQuality90) {
  // A flat grey decodes and averages to the same grey: the copy is libjpeg's
  // own encoding of that grey at the copy's size, byte for byte.
  auto copy = make_picture_copy(jpeg_of(3000, 2000));
  ASSERT_TRUE(copy.has_value() && copy->has_value());
  const auto fill = [](std::uint32_t, std::span<std::uint8_t> row) {
    std::fill(row.begin(), row.end(), 128);
  };
  // The source was written at quality 95 and the expected bytes at 90, so the copy has to be
  // encoded anew with its own setting.
  EXPECT_TRUE((*copy)->bytes == testing_support::write_jpeg(540, 360, fill, 90));
}

// Left half red, right half blue, the top tenth white: where each lands
// shows how the copy is turned.
std::array<std::uint8_t, 4> marked(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                   std::uint32_t height) {
  // The band is tested before the halves, so it runs across the full width. In the 1600 x 800
  // source it is the rows 0 to 79.
  if (y < height / 10) return {255, 255, 255, 255};
  return x < width / 2 ? std::array<std::uint8_t, 4>{220, 20, 20, 255}
                       : std::array<std::uint8_t, 4>{20, 20, 220, 255};
}

TEST(PictureCopy, AJpegIsTurnedAsItsExifOrientationSays) {
  constexpr std::uint32_t kWidth = 1600, kHeight = 800;
  const Pixel pixel = [](std::uint32_t x, std::uint32_t y) { return marked(x, y, kWidth, kHeight); };
  struct Case {
    int orientation;
    std::uint32_t width, height;
    // Where the white band, the red half and the blue half end up: the
    // copy's pixel in the middle of its top, left, right and bottom sides.
    const char* top;
    const char* left;
    const char* right;
    const char* bottom;
  };
  // Orientation 6 asks for a quarter turn clockwise: the red left half goes to the top, the white
  // top to the right and the blue right half to the bottom. The sides swap before scaling, so 800
  // x 1600 becomes 180 x 360, where the unturned picture gives 720 x 360. A "?" marks a side that
  // isn't checked, such as the bottom of the unturned picture, where red and blue meet.
  const Case cases[] = {
      {1, 720, 360, "white", "red", "blue", "?"},
      {3, 720, 360, "?", "blue", "red", "white"},
      {6, 180, 360, "red", "?", "white", "blue"},
      {8, 180, 360, "blue", "white", "?", "red"},
  };
  // The limits lie well away from the painted 220 and 20, because JPEG coding and averaging shift
  // the values a little.
  auto colour = [](std::array<int, 4> p) -> std::string {
    if (p[0] > 200 && p[1] > 200 && p[2] > 200) return "white";
    if (p[0] > 150 && p[2] < 100) return "red";
    if (p[2] > 150 && p[0] < 100) return "blue";
    return "?";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto copy = make_picture_copy(jpeg_of(kWidth, kHeight, pixel, c.orientation));
    ASSERT_TRUE(copy.has_value() && copy->has_value());
    const Rgba shown = decode(**copy);
    ASSERT_EQ(shown.width, c.width);
    ASSERT_EQ(shown.height, c.height);
    const std::uint32_t w = shown.width, h = shown.height;
    // The samples sit two pixels inside the edge, within the white band: in the 180 x 360 copy it
    // covers the 18 rightmost columns for orientation 6, and w - 3 is column 177. The left and
    // right samples are taken an eighth of the height below the middle, at row 225 of 360, clear
    // of the band at the top or bottom.
    const std::string sides[] = {colour(shown.at(w / 2, 2)), colour(shown.at(2, h / 2 + h / 8)),
                                 colour(shown.at(w - 3, h / 2 + h / 8)), colour(shown.at(w / 2, h - 3))};
    if (std::string_view(c.top) != "?") {
      EXPECT_EQ(sides[0], c.top);
    }
    if (std::string_view(c.left) != "?") {
      EXPECT_EQ(sides[1], c.left);
    }
    if (std::string_view(c.right) != "?") {
      EXPECT_EQ(sides[2], c.right);
    }
    if (std::string_view(c.bottom) != "?") {
      EXPECT_EQ(sides[3], c.bottom);
    }
  }
}

TEST(PictureCopy, APngKeepsItsTransparencyAndNoColourBleedsFromTransparentPixels) {
  // Transparent black on the left, opaque green on the right.
  const Pixel pixel = [](std::uint32_t x, std::uint32_t) {
    // 2000 x 800 is scaled by 0.45 to 900 x 360, so the border lands near column 450 and the
    // samples at columns 10 and 890 are far from any mixing. Averaging weighted by alpha gives
    // transparent black no say in the colour; a plain average would darken the green where the
    // halves mix.
    return x < 1000 ? std::array<std::uint8_t, 4>{0, 0, 0, 0} : std::array<std::uint8_t, 4>{0, 200, 0, 255};
  };
  auto copy = make_picture_copy(png_of(2000, 800, pixel));
  ASSERT_TRUE(copy.has_value() && copy->has_value());
  const Rgba shown = decode(**copy);
  EXPECT_EQ(shown.at(10, 100)[3], 0);
  EXPECT_EQ(shown.at(shown.width - 10, 100), (std::array<int, 4>{0, 200, 0, 255}));
  // Where the halves meet the colour stays green, only its alpha is averaged.
  const auto edge = shown.at(shown.width / 2, 100);
  EXPECT_EQ(edge[1], 200);
}

TEST(PictureCopy, BrokenTruncatedAndHostileFilesAreRefused) {
  // The pattern wraps at 256 in both directions, which gives the encoders something to store. The
  // cuts and damage below rely on files longer than the positions they use.
  const Bytes jpeg = jpeg_of(1500, 1000, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3), 9,
                                       255};
  });
  const Bytes png = png_of(1500, 1000, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3), 9,
                                       255};
  });
  auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
  Bytes scrambled = jpeg;
  // XOR with a nonzero value changes each byte it touches. The loop doesn't look at the end of the
  // file, so the last two thirds of the JPEG must hold at least 4000 bytes.
  for (std::size_t i = scrambled.size() / 3; i < scrambled.size() / 3 + 4000; ++i) scrambled[i] ^= 0x5A;
  Bytes bad_crc = png;
  // A PNG chunk carries a CRC over its type and data, so one changed byte is enough to break it.
  bad_crc[bad_crc.size() / 2] ^= 0xFF;
  // A PNG header claiming 40000 x 40000 pixels, and one of a side past the cap.
  Bytes huge = png_of(8, 8);
  auto set_side = [](Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = v >> 24;
    b[at + 1] = v >> 16;
    b[at + 2] = v >> 8;
    b[at + 3] = v;
  };
  // In a PNG the 8-byte signature and the header chunk's 4-byte length and 4-byte type come first,
  // which puts the width at byte 16 and the height at byte 20. Both are big-endian: 40000 is
  // written as 0, 0, 0x9C, 0x40.
  set_side(huge, 16, 40000);
  set_side(huge, 20, 40000);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"a JPEG's signature only", cut(jpeg, 3)},
      {"a JPEG cut in half", cut(jpeg, jpeg.size() / 2)},
      {"a JPEG cut after its header", cut(jpeg, 700)},
      {"a JPEG with damaged data", scrambled},
      {"a PNG cut in half", cut(png, png.size() / 2)},
      {"a PNG's signature only", cut(png, 8)},
      {"a PNG with a damaged chunk", bad_crc},
      {"a PNG claiming too many pixels", huge},
      {"a GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = make_picture_copy(c.bytes);
    // A refused file must be an error with a text, not the empty optional, which would tell the
    // caller to show the original as it is.
    ASSERT_FALSE(copy.has_value());
    EXPECT_FALSE(copy.error().empty());
  }
}

}  // namespace
}  // namespace tarnix
