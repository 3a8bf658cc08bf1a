/*
 * Turns the bytes of a BMP file into grey samples, rows top to bottom. Header fields are read and
 * refused first, then the channel masks and the palette are settled, then the pixel area is
 * measured against the file, and only after that is the image allocated and filled. The small
 * readers at the top check no bounds, so each offset relies on a size check made earlier in
 * decode_bmp_grey.
 */
#include "core/pairing/image/bmp_decode.hpp"

#include <array>
#include <bit>

#include "core/pairing/image/image_decode.hpp"

namespace tarnix {
namespace {

constexpr std::size_t kFileHeaderSize = 14;

// Little-endian, so bytes 34 12 give 0x1234. The result is 32 bits wide so that u32_at can shift
// it left by 16 without loss.
std::uint32_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return u16_at(b, at) | u16_at(b, at + 2) << 16;
}

// One channel of a bit-field pixel scaled to 0..255.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // A zero mask has no lowest set bit: the shift would be 32 and the divisor below zero.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  const std::uint32_t value = (pixel & mask) >> shift;
  // Half of max is added to round to nearest. With mask 0xF800 the shift is 11 and max is 31, so a
  // field of 16 gives (4080 + 15) / 31 = 132.
  return static_cast<std::uint8_t>((value * 255u + max / 2) / max);
}

}  // namespace

std::expected<GreyImage, std::string> decode_bmp_grey(std::span<const std::uint8_t> b) {
  // 18 bytes cover the file header and the size field of the info header, which decides how much
  // more must be there.
  if (b.size() < kFileHeaderSize + 4 || b[0] != 'B' || b[1] != 'M') return std::unexpected("not a BMP file");
  const std::uint32_t pixel_offset = u32_at(b, 10);
  const std::uint32_t header_size = u32_at(b, 14);
  if (header_size != 40 && header_size != 108 && header_size != 124) {
    return std::unexpected("unsupported BMP header size " + std::to_string(header_size));
  }
  // The smallest accepted header ends at byte 54, so the fixed fields up to offset 49 can be read
  // after this.
  if (b.size() < kFileHeaderSize + header_size) return std::unexpected("truncated BMP header");
  const auto width = static_cast<std::int32_t>(u32_at(b, 18));
  const auto raw_height = static_cast<std::int32_t>(u32_at(b, 22));
  const std::uint32_t planes = u16_at(b, 26);
  const std::uint32_t bits = u16_at(b, 28);
  const std::uint32_t compression = u32_at(b, 30);
  std::uint32_t palette_count = u32_at(b, 46);
  // INT32_MIN is refused because its negation below would not fit in 32 bits.
  if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN || planes != 1) {
    return std::unexpected("invalid BMP dimensions");
  }
  const bool top_down = raw_height < 0;
  const std::uint32_t height = static_cast<std::uint32_t>(top_down ? -raw_height : raw_height);
  if (auto size = check_image_size(static_cast<std::uint32_t>(width), height); !size) {
    return std::unexpected(size.error());
  }

  // The default masks fit pixels stored blue, green, red; bit fields replace them.
  std::array<std::uint32_t, 3> masks{0x00FF0000u, 0x0000FF00u, 0x000000FFu};
  if (compression == 3) {
    if (bits != 32) return std::unexpected("BMP bit fields are supported only with 32 bits per pixel");
    if (header_size >= 108) {
      masks = {u32_at(b, 54), u32_at(b, 58), u32_at(b, 62)};
    } else {
      // The three masks follow the 40-byte header.
      if (b.size() < kFileHeaderSize + header_size + 12) return std::unexpected("truncated BMP bit fields");
      masks = {u32_at(b, 54), u32_at(b, 58), u32_at(b, 62)};
    }
  } else if (compression != 0) {
    return std::unexpected("unsupported BMP compression " + std::to_string(compression));
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    return std::unexpected("unsupported BMP bit depth " + std::to_string(bits));
  }

  // Palette (blue, green, red, reserved) as grey values.
  std::array<std::uint8_t, 256> palette{};
  if (bits <= 8) {
    const std::uint32_t max_entries = 1u << bits;
    // A count of zero stands for the full palette, 16 entries at 4 bits.
    if (palette_count == 0) palette_count = max_entries;
    if (palette_count > max_entries) return std::unexpected("BMP palette too large");
    std::size_t at = kFileHeaderSize + header_size + (compression == 3 && header_size == 40 ? 12 : 0);
    if (b.size() < at + std::size_t{palette_count} * 4) return std::unexpected("truncated BMP palette");
    // Entries past the count stay 0, so a pixel index beyond a short palette gives black and still
    // lies inside the array.
    for (std::uint32_t i = 0; i < palette_count; ++i, at += 4) palette[i] = luma(b[at + 2], b[at + 1], b[at]);
  }

  const std::uint64_t row_bits = std::uint64_t{static_cast<std::uint32_t>(width)} * bits;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
  // bytes.
  const std::uint64_t stride = (row_bits + 31) / 32 * 4;
  // The offset is compared first, since the subtraction would wrap if it were past the end.
  if (pixel_offset > b.size() || stride * height > b.size() - pixel_offset) {
    return std::unexpected("truncated BMP pixel data");
  }

  GreyImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = height;
  image.pixels.resize(std::size_t{image.width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Bottom-up files store the last row first: at height 3, output row 0 comes from stored row 2.
    const std::uint32_t source_row = top_down ? y : height - 1 - y;
    const std::uint8_t* row = b.data() + pixel_offset + stride * source_row;
    std::uint8_t* out = image.pixels.data() + std::size_t{y} * image.width;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      switch (bits) {
        case 1:
          // The leftmost pixel is the highest bit: x = 10 reads bit 5 of row[1].
          out[x] = palette[(row[x / 8] >> (7 - x % 8)) & 1u];
          break;
        case 4:
          // Even x takes the high half of the byte, odd x the low half.
          out[x] = palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0xFu];
          break;
        case 8:
          out[x] = palette[row[x]];
          break;
        case 24:
          out[x] = luma(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
          break;
        default: {
          const std::uint32_t pixel = std::uint32_t{row[x * 4]} | std::uint32_t{row[x * 4 + 1]} << 8 |
                                      std::uint32_t{row[x * 4 + 2]} << 16 |
                                      std::uint32_t{row[x * 4 + 3]} << 24;
          out[x] = luma(channel(pixel, masks[0]), channel(pixel, masks[1]), channel(pixel, masks[2]));
        }
      }
    }
  }
  return image;
}

}  // namespace tarnix
