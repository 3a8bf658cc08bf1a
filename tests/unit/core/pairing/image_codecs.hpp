/*
 * Each encoder takes a GreyImage with one byte per pixel, rows packed without padding, and returns
 * a complete encoded file as a byte vector. Where the target format wants colour, the grey value
 * is copied into each colour channel, so the decoded picture should come out grey again. The PNG,
 * JPEG, GIF and WebP encoders drive their libraries in memory, while the BMP one lays out headers
 * and rows through the little-endian put helpers. No state is shared between calls.
 */
#pragma once
// Writes grey images in every format the QR reader accepts, with the codecs'
// own encoders (BMP by hand), so the tests need no binary fixtures.

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/pairing/image/grey_image.hpp"

namespace tarnix::test_images {

using Bytes = std::vector<std::uint8_t>;

inline Bytes encode_png_grey(const GreyImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // With a null buffer this call only measures, storing the needed byte count in size; the second
  // call does the writing. The zero row stride tells libpng that rows are tightly packed.
  png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

inline Bytes encode_png_rgba(const GreyImage& image) {
  std::vector<std::uint8_t> rgba;
  // Alpha is 255 throughout, so a reader that blends transparency still sees the plain grey value.
  for (std::uint8_t v : image.pixels) rgba.insert(rgba.end(), {v, v, v, 255});
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// JPEG is lossy even at quality 95, so decoded pixels are close to the source but need not match
// it exactly.
inline Bytes encode_jpeg(const GreyImage& image, bool colour) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows this buffer itself. The pointer and size are final only after
  // jpeg_finish_compress, and the caller must release the memory with free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = colour ? 3 : 1;
  info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so that field has to be set before this call, and the
  // quality after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(std::size_t{image.width} * (colour ? 3 : 1));
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    const std::uint8_t* source = image.pixels.data() + std::size_t{info.next_scanline} * image.width;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (colour) {
        row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = source[x];
      } else {
        row[x] = source[x];
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// giflib calls this for its output. UserData is the vector given to EGifOpen, so that vector must
// live until the file is closed. Returning the full length reports success; a smaller count would
// be taken as a write error.
inline int gif_write(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// Two frames when `second_frame` is set: only the first may count.
inline Bytes encode_gif(const GreyImage& image, bool interlace, const GreyImage* second_frame = nullptr) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  GifColorType colours[256];
  // Palette entry i is grey level i, so pixel values can be written directly as colour indices.
  for (int i = 0; i < 256; ++i) {
    colours[i].Red = colours[i].Green = colours[i].Blue = static_cast<GifByteType>(i);
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  // The version has to be chosen before the screen descriptor, because that call writes the file
  // header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0, map);
  auto put_frame = [&](const GreyImage& frame) {
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(frame.width), static_cast<int>(frame.height), interlace,
                     nullptr);
    // giflib expects interlaced rows in stored order, so the four passes reorder them here. With a
    // height of 8 the order is 0, then 4, then 2 and 6, then 1, 3, 5 and 7.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      for (int y = interlace ? kStart[pass] : 0; y < static_cast<int>(frame.height);
           y += interlace ? kStep[pass] : 1) {
        std::vector<GifPixelType> line(frame.pixels.begin() + static_cast<long>(y) * frame.width,
                                       frame.pixels.begin() + static_cast<long>(y + 1) * frame.width);
        EGifPutLine(gif, line.data(), static_cast<int>(frame.width));
      }
    }
  };
  put_frame(image);
  if (second_frame != nullptr) put_frame(*second_frame);
  // Closing writes the trailer into out, so it must come before the return.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// Lossless output keeps the grey values exactly; the lossy path at quality 95 may shift them
// slightly.
inline Bytes encode_webp(const GreyImage& image, bool lossless) {
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t v : image.pixels) rgb.insert(rgb.end(), {v, v, v});
  std::uint8_t* output = nullptr;
  const int stride = static_cast<int>(image.width) * 3;
  const std::size_t size = lossless ? WebPEncodeLosslessRGB(rgb.data(), static_cast<int>(image.width),
                                                            static_cast<int>(image.height), stride, &output)
                                    : WebPEncodeRGB(rgb.data(), static_cast<int>(image.width),
                                                    static_cast<int>(image.height), stride, 95, &output);
  Bytes out(output, output + size);
  WebPFree(output);
  return out;
}

inline void put_u16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(Bytes& b, std::uint32_t v) {
  put_u16(b, v & 0xFFFF);
  put_u16(b, v >> 16);
}

// BMP with the 40-byte header: 8 bits with a grey palette, 24 bits, or 32
// bits with bit fields; bottom-up unless `top_down`.
inline Bytes encode_bmp(const GreyImage& image, int bits, bool top_down = false) {
  // Rows are rounded up to a multiple of four bytes. A width of 5 at 24 bits gives (120 + 31) / 32
  // * 4 = 16: 15 bytes of pixels and one of padding.
  const std::uint32_t stride = (image.width * static_cast<std::uint32_t>(bits) + 31) / 32 * 4;
  const std::uint32_t palette = bits == 8 ? 256 * 4 : 0;
  const std::uint32_t fields = bits == 32 ? 12 : 0;
  // Pixel data starts after the headers, masks and palette: 1078 for 8 bits, 54 for 24 and 66 for
  // 32.
  const std::uint32_t offset = 14 + 40 + fields + palette;
  Bytes b{'B', 'M'};
  put_u32(b, offset + stride * image.height);
  put_u32(b, 0);
  put_u32(b, offset);
  put_u32(b, 40);
  put_u32(b, image.width);
  // A negative height marks top-down rows, so a height of 2 is stored as 0xFFFFFFFE.
  put_u32(b, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(image.height)) : image.height);
  put_u16(b, 1);
  put_u16(b, static_cast<std::uint32_t>(bits));
  // Compression 3 means bit fields, which announces the three masks written after the header; 0
  // means plain uncompressed pixels.
  put_u32(b, bits == 32 ? 3 : 0);
  put_u32(b, stride * image.height);
  put_u32(b, 2835);
  put_u32(b, 2835);
  put_u32(b, 0);
  put_u32(b, 0);
  if (bits == 32) {
    // Masks go in red, green, blue order. Read as little-endian, a pixel's bytes are blue, green,
    // red, then a 0xFF that no mask covers.
    put_u32(b, 0x00FF0000);
    put_u32(b, 0x0000FF00);
    put_u32(b, 0x000000FF);
  }
  for (std::uint32_t i = 0; i < palette / 4; ++i)
    b.insert(b.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
  for (std::uint32_t r = 0; r < image.height; ++r) {
    // Bottom-up files store the last row first: with a height of 3, r = 0 picks row 2.
    const std::uint32_t y = top_down ? r : image.height - 1 - r;
    const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.width;
    const std::size_t start = b.size();
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (bits == 8) b.push_back(row[x]);
      if (bits == 24) b.insert(b.end(), {row[x], row[x], row[x]});
      if (bits == 32) b.insert(b.end(), {row[x], row[x], row[x], 0xFF});
    }
    // Zero-fills the row up to the stride, keeping the next row aligned and the sizes in the
    // header true.
    b.resize(start + stride, 0);
  }
  return b;
}

}  // namespace tarnix::test_images
