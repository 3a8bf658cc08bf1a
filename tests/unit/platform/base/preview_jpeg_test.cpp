/*
 * Checks how a four-byte-per-pixel camera frame becomes a small JPEG: the output size, which
 * pixels are picked, the channel order, and what happens with short, empty or oversized input.
 * Most tests build a frame, encode it and decode the JPEG again with libjpeg, then compare single
 * pixels within a tolerance because JPEG is lossy. One test compares whole files instead, and the
 * last one runs the fake camera with callbacks in place of a real sink and sleep.
 */
#include "platform/base/preview_jpeg.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "tests/support/jpeg_writer.hpp"

namespace tarnix::platform {
namespace {

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<std::uint8_t, 3> pixel(std::uint32_t x, std::uint32_t y) const {
    // Rows are packed without padding, three bytes per pixel. There is no range check, so callers
    // must stay inside width and height.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before the decompressor is created. Its default fatal
  // handler exits the process, so a broken JPEG ends the test program and does not just fail one
  // test.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  jpeg_read_header(&info, TRUE);
  // Must come after the header is read, which sets the default colour space, and before
  // decompression starts, which fixes it along with the output size.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Decoded out{info.output_width, info.output_height, {}};
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the target row is worked out anew before
    // each call.
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// Colour channels of a quality-75 JPEG stay within a few steps of a flat colour.
void expect_near(std::array<std::uint8_t, 3> got, std::array<std::uint8_t, 3> want) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 6) << "channel " << c;
}

// Takes the colour as red, green, blue but stores it as blue, green, red and a filler byte, with
// no padding between rows.
std::vector<std::uint8_t> bgrx_frame(std::uint32_t width, std::uint32_t height,
                                     std::array<std::uint8_t, 3> rgb) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = rgb[2];
    frame[i + 1] = rgb[1];
    frame[i + 2] = rgb[0];
    frame[i + 3] = 0xEE;  // ignored
  }
  return frame;
}

TEST(PreviewJpegTest, Sizes) {
  struct Case {
    std::uint32_t width, height, max_width, out_width, out_height;
  };
  // The height follows the width and is rounded down: 1000 * 640 / 641 = 998.4 gives 998. It never
  // drops below one, as 1 * 640 / 2000 = 0.32 shows, and a 16-pixel-wide frame is not enlarged to
  // 640.
  const Case cases[] = {
      {1280, 720, 640, 640, 360},
      {2000, 1, 640, 640, 1},
      {16, 9, 640, 16, 9},
      {641, 1000, 640, 640, 998},
  };
  for (const Case& c : cases) {
    const auto source = bgrx_frame(c.width, c.height, {200, 100, 50});
    auto frame = encode_preview_jpeg(c.width, c.height, c.width * 4, source, c.max_width);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, c.out_width);
    EXPECT_EQ(frame->height, c.out_height);
    const Decoded decoded = decode(frame->jpeg);
    EXPECT_EQ(decoded.width, c.out_width);
    EXPECT_EQ(decoded.height, c.out_height);
    expect_near(decoded.pixel(c.out_width / 2, c.out_height / 2), {200, 100, 50});
  }
}

TEST(PreviewJpegTest, ZeroDimensionsGiveNoFrame) {
  // Exactly 4 rows of 16 bytes, so the zero is the only thing wrong in each call.
  const std::vector<std::uint8_t> source(64, 1);
  EXPECT_FALSE(encode_preview_jpeg(0, 4, 16, source, 640));
  EXPECT_FALSE(encode_preview_jpeg(4, 0, 16, source, 640));
  EXPECT_FALSE(encode_preview_jpeg(4, 4, 16, source, 0));
}

TEST(PreviewJpegTest, NearestNeighbourTakesEveryOtherPixelWhenHalving) {
  // Left half of each 2x2 block white, the rest black: the even columns and
  // rows that a halving picks are all white.
  const std::uint32_t width = 64, height = 32;
  // Three of every four pixels stay black, so a scaler that averaged would give a dark grey near
  // 64 (255 / 4) where white is expected.
  std::vector<std::uint8_t> source(static_cast<std::size_t>(width) * height * 4, 0);
  for (std::uint32_t y = 0; y < height; y += 2) {
    for (std::uint32_t x = 0; x < width; x += 2) {
      for (int c = 0; c < 3; ++c) source[(static_cast<std::size_t>(y) * width + x) * 4 + c] = 255;
    }
  }
  auto frame = encode_preview_jpeg(width, height, width * 4, source, 32);
  ASSERT_TRUE(frame);
  const Decoded decoded = decode(frame->jpeg);
  ASSERT_EQ(decoded.width, 32u);
  ASSERT_EQ(decoded.height, 16u);
  expect_near(decoded.pixel(5, 5), {255, 255, 255});
  expect_near(decoded.pixel(20, 11), {255, 255, 255});
}

TEST(PreviewJpegTest, FrameIsTheBaselineEncodingOfThePickedPixelsAtQuality75) {
  // Halving picks the even columns and rows; the frame is libjpeg's own
  // encoding of those pixels with its defaults, byte for byte.
  const std::uint32_t width = 96, height = 64;
  std::vector<std::uint8_t> source(static_cast<std::size_t>(width) * height * 4);
  // Varied bytes make neighbouring pixels differ, so picking a wrong column or row would change
  // the encoded file.
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<std::uint8_t>((i * 37 + i / 389) & 0xFF);
  auto frame = encode_preview_jpeg(width, height, width * 4, source, width / 2);
  ASSERT_TRUE(frame);
  const auto fill = [&](std::uint32_t y, std::span<std::uint8_t> row) {
    for (std::uint32_t x = 0; x < width / 2; ++x) {
      // Output pixel (x, y) comes from source pixel (2x, 2y). For x = 3, y = 1 that is (2 * 96 +
      // 6) * 4 = byte 792.
      const std::uint8_t* bgrx = &source[(static_cast<std::size_t>(y) * 2 * width + x * 2) * 4];
      row[x * 3] = bgrx[2];
      row[x * 3 + 1] = bgrx[1];
      row[x * 3 + 2] = bgrx[0];
    }
  };
  EXPECT_TRUE(frame->jpeg == testing_support::write_jpeg(width / 2, height / 2, fill, 75));
}

TEST(PreviewJpegTest, ChannelOrderIsBlueGreenRed) {
  // Red and blue lie far apart, so swapping them would miss the tolerance of 6 by a wide margin.
  const auto source = bgrx_frame(16, 16, {10, 120, 240});
  auto frame = encode_preview_jpeg(16, 16, 64, source, 640);
  ASSERT_TRUE(frame);
  expect_near(decode(frame->jpeg).pixel(8, 8), {10, 120, 240});
}

TEST(PreviewJpegTest, MissingPartOfTheSourceIsBlack) {
  auto source = bgrx_frame(32, 32, {250, 250, 250});
  // 2048 of 4096 bytes remain, which is rows 0 to 15. The samples at rows 4 and 28 keep well away
  // from that border.
  source.resize(source.size() / 2);  // ends half-way through the frame
  auto frame = encode_preview_jpeg(32, 32, 128, source, 640);
  ASSERT_TRUE(frame);
  const Decoded decoded = decode(frame->jpeg);
  expect_near(decoded.pixel(16, 4), {250, 250, 250});
  expect_near(decoded.pixel(16, 28), {0, 0, 0});
}

TEST(PreviewJpegTest, MalformedFramesGiveBlackPixelsOrNoFrame) {
  // A stride that carries a row start past the end of the address range must
  // not wrap around to the front of the buffer.
  const std::vector<std::uint8_t> white(8, 255);
  // Row 1 starts at offset SIZE_MAX; adding even 1 to that without a check would wrap to 0 and
  // read white bytes from the front.
  auto wrapped = encode_preview_jpeg(1, 2, SIZE_MAX, white, 640);
  ASSERT_TRUE(wrapped);
  const Decoded decoded = decode(wrapped->jpeg);
  expect_near(decoded.pixel(0, 0), {255, 255, 255});
  expect_near(decoded.pixel(0, 1), {0, 0, 0});

  // Sizes beyond what the encoder takes give no frame, without building a
  // buffer of that size first.
  struct Case {
    std::uint32_t width, height, max_width;
  };
  // Too tall, too wide, and both. In the second case max_width is 70000 as well, since a smaller
  // limit would scale the frame down to a size that fits.
  const Case too_large[] = {{1, UINT32_MAX, 640}, {70000, 1, 70000}, {UINT32_MAX, UINT32_MAX, UINT32_MAX}};
  for (const Case& c : too_large) {
    EXPECT_FALSE(encode_preview_jpeg(c.width, c.height, 4, white, c.max_width)) << c.width << "x" << c.height;
  }
  // The largest size the encoder takes still works.
  EXPECT_TRUE(encode_preview_jpeg(65500, 1, 4, white, 65500));
}

TEST(PreviewJpegTest, FakeCameraSendsOneGreyFrame) {
  int sleeps = 0;
  std::vector<PreviewFrame> frames;
  // Runs on the test's own thread and returns by itself after one frame and one sleep, so the
  // captured variables need no lock.
  run_fake_camera_thread([&](PreviewFrame frame) { frames.push_back(std::move(frame)); }, [&] { ++sleeps; });
  EXPECT_EQ(sleeps, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 16u);
  EXPECT_EQ(frames[0].height, 9u);
  const Decoded decoded = decode(frames[0].jpeg);
  EXPECT_EQ(decoded.width, 16u);
  expect_near(decoded.pixel(3, 3), {40, 40, 40});
}

}  // namespace
}  // namespace tarnix::platform
