/*
 * Converts Windows clipboard blocks to UTF-8 text, BMP files and file names, and UTF-8 text back
 * to UTF-16LE. Plain text and dropped file names take the same path: units_before_zero finds the
 * end, then decode_units checks and converts the units. The text and bitmap functions return none
 * on bad input, whereas parse_dropfiles keeps the names it can decode.
 */
#include "platform/clipboard/clipboard_bytes.hpp"

#include <algorithm>

namespace tarnix::platform {
namespace {

// Little-endian: bytes 28 00 00 00 give 40. The caller must make sure that four bytes exist at
// offset, as nothing is checked here.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Expects a valid code point, which decode_units ensures by pairing surrogates first. U+20AC, for
// example, takes the three-byte branch and gives E2 82 AC.
template <class Text>
void append_utf8(Text& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes units [0, count) of `units` strictly into `out`; false on an
// unpaired surrogate.
template <class Text>
bool decode_units(std::span<const std::uint8_t> bytes, std::size_t count, Text& out) {
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t unit = read_u16(bytes, 2 * i);
    // A high surrogate must be followed by a low one within the count. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and the extra ++i steps over the low unit.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= count) return false;
      const char32_t low = read_u16(bytes, 2 * (i + 1));
      if (low < 0xDC00 || low > 0xDFFF) return false;
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    } else {
      append_utf8(out, unit);
    }
  }
  return true;
}

// Number of units before the first zero unit (or all of them).
std::size_t units_before_zero(std::span<const std::uint8_t> bytes) {
  const std::size_t units = bytes.size() / 2;
  std::size_t n = 0;
  while (n < units && read_u16(bytes, 2 * n) != 0) ++n;
  return n;
}

}  // namespace

std::optional<SecureString> decode_utf16le_text(std::span<const std::uint8_t> bytes) {
  // Zeroing storage: the text may be a secret, and growing the string must not
  // leave copies of it behind.
  SecureString text;
  if (!decode_units(bytes, units_before_zero(bytes), text.storage())) return std::nullopt;
  return text;
}

std::optional<SecureBytes> encode_utf16le_text(std::string_view text) {
  SecureBytes out;
  // Enough for any valid input, so the buffer need not regrow: one to three UTF-8 bytes become one
  // 2-byte unit, four become two units, and the last 2 bytes hold the zero unit.
  out.reserve(2 * text.size() + 2);
  auto put_unit = [&](char32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char lead = p[i];
    int length = 0;
    char32_t cp = 0;
    // Smallest value allowed for the sequence length, to reject overlong forms: E0 80 80 decodes
    // to 0, which is below 0x800.
    char32_t min = 0;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > n) return std::nullopt;
    for (int k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      // 0x1F600 leaves 0xF600 after the subtraction: the upper bits, 0x3D, give D83D and the lower
      // ten, 0x200, give DE00.
      put_unit(0xD800 + ((cp - 0x10000) >> 10));
      put_unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put_unit(cp);
    }
    i += length;
  }
  put_unit(0);
  return out;
}

std::optional<std::vector<std::uint8_t>> dib_to_bmp(std::span<const std::uint8_t> dib) {
  constexpr std::size_t kInfoHeaderBytes = 40;
  constexpr std::uint32_t kBitFields = 3;
  constexpr std::size_t kFileHeaderBytes = 14;
  if (dib.size() < kInfoHeaderBytes) return std::nullopt;
  // The whole file must fit the 32-bit size field.
  if (dib.size() > 0xFFFFFFFFull - kFileHeaderBytes) return std::nullopt;
  // 64 bits keep the offset sum from wrapping when the header fields are huge, so the range check
  // below still works.
  const std::uint64_t header_size = read_u32(dib, 0);
  const std::uint16_t bit_count = read_u16(dib, 14);
  const std::uint32_t compression = read_u32(dib, 16);
  const std::uint32_t colours_used = read_u32(dib, 32);
  std::uint64_t palette = colours_used;
  // Zero colours used means a full palette at 8 bits or fewer: 8 bits give 256 entries of 4 bytes,
  // so with a 40-byte header the pixels start at 14 + 40 + 1024 = 1078.
  if (palette == 0 && bit_count <= 8) palette = std::uint64_t{1} << bit_count;
  std::uint64_t offset = kFileHeaderBytes + header_size + 4 * palette;
  // The three 4-byte masks follow a plain 40-byte header; larger headers count them in
  // header_size.
  if (compression == kBitFields && header_size == kInfoHeaderBytes) offset += 12;
  // A header that points the pixels outside the file would make readers run off its end.
  if (offset > kFileHeaderBytes + dib.size()) return std::nullopt;

  std::vector<std::uint8_t> bmp;
  bmp.reserve(kFileHeaderBytes + dib.size());
  bmp.push_back('B');
  bmp.push_back('M');
  put_u32(bmp, static_cast<std::uint32_t>(dib.size() + kFileHeaderBytes));
  put_u32(bmp, 0);
  put_u32(bmp, static_cast<std::uint32_t>(offset));
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  return bmp;
}

std::vector<std::string> parse_dropfiles(std::span<const std::uint8_t> block) {
  constexpr std::size_t kHeaderBytes = 20;
  std::vector<std::string> names;
  if (block.size() < kHeaderBytes) return names;
  const std::uint32_t list_offset = read_u32(block, 0);
  const std::uint32_t wide = read_u32(block, 16);
  if (list_offset >= block.size() || wide == 0) return names;
  auto rest = block.subspan(list_offset);
  rest = rest.first(rest.size() & ~std::size_t{1});
  while (!rest.empty()) {
    const std::size_t units = units_before_zero(rest);
    if (units == 0) break;  // an empty name ends the list
    if (std::string name; decode_units(rest, units, name)) names.push_back(std::move(name));
    // Skips the name and its zero unit; the min covers a last name that runs to the end of the
    // block without one. A name that fails to decode is stepped over in the same way.
    rest = rest.subspan(std::min(rest.size(), 2 * (units + 1)));
  }
  return names;
}

}  // namespace tarnix::platform
