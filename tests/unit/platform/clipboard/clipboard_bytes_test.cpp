/*
 * Checks the byte-level clipboard conversions on hand-built blocks, with no system clipboard:
 * UTF-16LE text in both directions, a DIB turned into a BMP file, and a DROPFILES list read into
 * names. Small builders lay the fields out in little-endian order, and tables of named cases pair
 * each block with the result it must give. Malformed input has to come back as an empty result.
 */
#include "platform/clipboard/clipboard_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <type_traits>

namespace tarnix::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first whatever the machine's own byte order: 0x20AC becomes AC 20.
Bytes units(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (auto v : values) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

// Overwrites four bytes that must already exist; the vector is not grown.
void put_u32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The cast keeps the top byte unsigned, since a byte of 0x80 or more shifted by 24 does not fit in
// an int.
std::uint32_t get_u32(const Bytes& in, std::size_t at) {
  return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}

TEST(ClipboardText, DecodesStrictUtf16UpToTheFirstZeroUnit) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::string> expected;
  };
  // The surrogate pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is F0
  // 9F 98 80 in UTF-8. Half a pair has no such value, so the whole text is refused rather than
  // patched.
  const Case cases[] = {
      {"empty", {}, ""},
      {"stops at zero", units({'a', 'b', 'c', 0, 'd', 'e', 'f'}), "abc"},
      {"no terminator", units({'h', 'i'}), "hi"},
      {"odd last byte ignored",
       [] {
         // Makes five bytes: two whole units and half of a third.
         auto b = units({'o', 'k'});
         b.push_back('!');
         return b;
       }(),
       "ok"},
      {"two-byte and three-byte forms", units({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"lone high surrogate", units({'a', 0xD83D, 'b'}), std::nullopt},
      {"high surrogate at the end", units({'a', 0xD83D}), std::nullopt},
      {"lone low surrogate", units({0xDE00}), std::nullopt},
      {"bad unit after the zero is not read", units({'a', 0, 0xDE00}), "a"},
  };
  // Clipboard text may be a secret: it comes back in zeroing storage.
  static_assert(std::is_same_v<decltype(decode_utf16le_text(Bytes{})), std::optional<SecureString>>);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_utf16le_text(c.bytes);
    ASSERT_EQ(decoded.has_value(), c.expected.has_value());
    if (decoded) {
      EXPECT_EQ(decoded->view(), *c.expected);
    }
  }
}

TEST(ClipboardText, EncodesUtf16WithOneZeroUnit) {
  struct Case {
    const char* text;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"", units({0})},
      {"a\xC3\xA9\xF0\x9F\x98\x80", units({'a', 0xE9, 0xD83D, 0xDE00, 0})},
      {"\xC3", std::nullopt},              // cut short
      {"\xC0\xAF", std::nullopt},          // overlong
      {"\xED\xA0\x80", std::nullopt},      // an encoded surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto encoded = encode_utf16le_text(c.text);
    ASSERT_EQ(encoded.has_value(), c.expected.has_value());
    if (encoded) {
      EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), *c.expected);
    }
  }
}

// Header fields not set here keep the 0x5A filler, so a conversion that relied on their being zero
// would show. The last field ends at byte 36, so total must be at least that.
Bytes dib(std::uint32_t header_size, std::uint16_t bit_count, std::uint32_t compression,
          std::uint32_t colours_used, std::size_t total) {
  Bytes block(total, 0x5A);
  put_u32(block, 0, header_size);
  block[14] = static_cast<std::uint8_t>(bit_count);
  block[15] = static_cast<std::uint8_t>(bit_count >> 8);
  put_u32(block, 16, compression);
  put_u32(block, 32, colours_used);
  return block;
}

TEST(ClipboardBitmap, BuildsTheBmpFileHeader) {
  struct Case {
    const char* name;
    Bytes block;
    std::uint32_t pixel_offset;
  };
  // The offset counts the 14-byte file header, the info header and whatever precedes the pixels:
  // 12 bytes for three masks, or 4 for each palette entry. With no count given, 8 bits mean 256
  // entries, so 14 + 40 + 1024 = 1078; a count of 16 gives 118.
  const Case cases[] = {
      {"32 bits, bit fields, no colour count", dib(40, 32, 3, 0, 100), 14 + 40 + 12},
      {"24 bits, no palette", dib(40, 24, 0, 0, 100), 54},
      {"8 bits, full palette", dib(40, 8, 0, 0, 2000), 14 + 40 + 4 * 256},
      {"1 bit, colour count given", dib(40, 1, 0, 2, 100), 14 + 40 + 8},
      {"colour count wins over the bit count", dib(40, 8, 0, 16, 200), 14 + 40 + 64},
      {"larger header carries its own masks", dib(124, 32, 3, 0, 200), 14 + 124},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bmp = dib_to_bmp(c.block);
    ASSERT_TRUE(bmp);
    ASSERT_EQ(bmp->size(), c.block.size() + 14);
    EXPECT_EQ((*bmp)[0], 'B');
    EXPECT_EQ((*bmp)[1], 'M');
    // The stored file size includes the 14 bytes put in front of the block.
    EXPECT_EQ(get_u32(*bmp, 2), c.block.size() + 14);
    EXPECT_EQ(get_u32(*bmp, 6), 0u);
    EXPECT_EQ(get_u32(*bmp, 10), c.pixel_offset);
    EXPECT_TRUE(std::equal(c.block.begin(), c.block.end(), bmp->begin() + 14));
  }
}

TEST(ClipboardBitmap, RefusesShortOrInconsistentBlocks) {
  EXPECT_FALSE(dib_to_bmp(Bytes(39, 0)));
  // The 256 entries would need 40 + 1024 = 1064 bytes, and the block has 100.
  EXPECT_FALSE(dib_to_bmp(dib(40, 8, 0, 0, 100)));            // palette runs past the block
  EXPECT_FALSE(dib_to_bmp(dib(0xFFFFFFF0u, 24, 0, 0, 100)));  // header size past the block
  EXPECT_TRUE(dib_to_bmp(dib(40, 24, 0, 0, 40)));             // header only, no pixels
}

// The name list follows a 20-byte header. The offset is stored as given, so a case can point it
// away from the names.
Bytes dropfiles(std::uint32_t offset, std::uint32_t wide, const Bytes& names) {
  Bytes block(20 + names.size(), 0);
  put_u32(block, 0, offset);
  put_u32(block, 16, wide);
  std::copy(names.begin(), names.end(), block.begin() + 20);
  return block;
}

TEST(ClipboardFiles, ReadsWideDropFilesLists) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Bytes block;
    Names expected;
  };
  // An empty name or the end of the block ends the list, whichever comes first. In the offset case
  // three units take 6 bytes, so 20 + 6 = 26 is the block's size and leaves nothing to read.
  const Case cases[] = {
      {"two names, double terminator", dropfiles(20, 1, units({'C', ':', '\\', 'a', 0, 'b', 0xE9, 0, 0})),
       Names{"C:\\a", "b\xC3\xA9"}},
      {"last name ends with the block", dropfiles(20, 1, units({'x', 0, 'y', 'z'})), Names{"x", "yz"}},
      {"name that is not UTF-16 is skipped", dropfiles(20, 1, units({0xDC00, 0, 'o', 'k', 0, 0})),
       Names{"ok"}},
      {"empty first name ends the list", dropfiles(20, 1, units({0, 'x', 0})), Names{}},
      {"8-bit names are not read", dropfiles(20, 0, {'a', 0, 0}), Names{}},
      {"offset at the end of the block", dropfiles(26, 1, units({'a', 0, 0})), Names{}},
      {"header cut short", Bytes(19, 0), Names{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_dropfiles(c.block), c.expected);
  }
}

}  // namespace
}  // namespace tarnix::platform
