#include "core/json/base64.hpp"
#include "core/json/base64_avx2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

namespace tarnix::json {
namespace {

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

TEST(Base64, EncodesPadded) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encode_base64(bytes_of(plain)), encoded);
    EXPECT_EQ(*decode_base64_strict(encoded), bytes_of(plain));
  }
  EXPECT_EQ(encode_base64(Bytes{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(encode_base64url(Bytes{0xfb, 0xff}, false), "-_8");
  EXPECT_EQ(encode_base64url(Bytes{0xfb, 0xff}, true), "-_8=");
}

TEST(Base64, LenientDecoding) {
  struct Case {
    std::string text;
    bool ok;
    std::string result;  // the bytes, or the fault description
  };
  const Case cases[] = {
      {"", true, ""},
      {"Zm9v", true, "foo"},
      {"Zm\n9v\r\nYm\tFy", true, "foobar"},
      {" Zg = = ", true, "f"},  // white space also between the '=' signs
      {"Zg=\f=", true, "f"},
      {"Zm9v\x0b", false, "invalid character `0x0B` at offset 4"},  // vertical tab is not removed
      {"Zm\xc2\xa0"
       "9v",
       false, "invalid character `0xC2` at offset 2"},  // nor a no-break space
      {"Zg", false, "invalid padding"},
      {"Zm8", false, "invalid padding"},
      {"Zg=", false, "invalid padding"},
      {"Zm9v=", false, "invalid padding"},
      {"Zm9v====", false, "invalid padding"},
      {"Zg==Zg==", false, "invalid character `=` at offset 2"},
      {"Z===", false, "invalid input length"},
      {"Zm9vY", false, "invalid input length"},
      {"Zh==", false, "invalid last character `h` at offset 1"},
      {"Zm9=", false, "invalid last character `9` at offset 2"},
      {"-_8=", false, "invalid character `-` at offset 0"},
      {"+_8=", false, "invalid character `_` at offset 1"},
      {"Zm 9 v !", false, "invalid character `!` at offset 4"},  // offsets after removal
  };
  for (const Case& c : cases) {
    auto r = decode_base64_lenient(c.text);
    ASSERT_EQ(bool(r), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(*r, bytes_of(c.result)) << c.text;
    } else {
      EXPECT_EQ(r.error(), c.result) << c.text;
    }
  }
}

TEST(Base64, StrictRefusesWhiteSpace) {
  EXPECT_EQ(decode_base64_strict("Zm9v\n").error(), "invalid character `0x0A` at offset 4");
  EXPECT_EQ(*decode_base64url("-_8", false), (Bytes{0xfb, 0xff}));
  EXPECT_FALSE(decode_base64url("-_8", true));
  EXPECT_FALSE(decode_base64url("-_8=", false));
  EXPECT_FALSE(decode_base64url("+/8=", true));
}

TEST(Base64, RoundTripsRandomBytes) {
  std::mt19937 rng(7);
  for (std::size_t len = 0; len < 200; ++len) {
    Bytes b(len);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    const std::string text = encode_base64(b);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(*decode_base64_lenient(text), b);
    EXPECT_EQ(*decode_base64url(encode_base64url(b, false), false), b);
    EXPECT_EQ(*decode_base64url(encode_base64url(b, true), true), b);
  }
}

// The text of the encoder with "/" written as "\/", as a JSON string body.
std::string slash_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

TEST(Base64, EscapedSlashFormMatchesTheEncoderAndReadsBack) {
  std::mt19937 rng(11);
  for (const std::size_t len : {0, 1, 2, 3, 4, 5, 63, 64, 3071, 3072, 3073, 10000, 100000}) {
    SCOPED_TRACE(len);
    Bytes b(len);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    std::string text = "x";  // appends
    append_base64_escaping_slash(text, b);
    EXPECT_EQ(text, "x" + slash_escaped(encode_base64(b)));
    EXPECT_EQ(decode_base64_escaping_slash(std::string_view(text).substr(1)), std::optional<Bytes>(b));
  }
  const Bytes slashes(3000, 0xFF);  // "////...": every character escaped
  std::string text;
  append_base64_escaping_slash(text, slashes);
  EXPECT_EQ(text, slash_escaped(encode_base64(slashes)));
  EXPECT_EQ(decode_base64_escaping_slash(text), std::optional<Bytes>(slashes));
}

TEST(Base64, EscapedSlashFormRefusesWhatStrictDecodingRefuses) {
  const std::string_view refused[] = {
      "Zm9v\\n",    // another escape
      "Zm9\\",      // a lone backslash
      "Zm9v YmFy",  // white space
      "Zm9vY",      // a lone character in the last group
      "Zm8",        // missing padding
      "Zm8==",      // extra padding
      "Zg=a",       // padding in the middle
      "Zh==",       // non-zero unused bits
      "Zm9=",       // non-zero unused bits
      "Zm9v-A==",   // URL-safe character
      "Zm9v\\/A=",  // wrong padding after an escaped slash
  };
  for (const std::string_view text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_base64_escaping_slash(text).has_value());
  }
  EXPECT_EQ(decode_base64_escaping_slash("\\/w=="), decode_base64_strict("/w=="));
}

// A character outside the alphabet is refused wherever it stands: in either
// group of the pairs decoded together, in the groups after them, next to an
// escaped slash, and in a part of its own.
TEST(Base64, EscapedSlashFormRefusesAFaultyCharacterAnywhere) {
  Bytes b(300);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 91 + 7);
  std::string text;
  append_base64_escaping_slash(text, b);
  ASSERT_NE(text.find("\\/"), std::string::npos);
  ASSERT_EQ(decode_base64_escaping_slash(text), std::optional<Bytes>(b));
  // Among them the neighbours of the alphabet's ranges, which the wide
  // decoder tells apart by their two nibbles.
  for (const char fault : {'!', '-', '_', '\0', '\x80', '"', '@',    '[',    '`',    '{',
                           ':', '*', ',', '.',  '=',    ' ', '\x7f', '\xff', '\xaf', '\xeb'}) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\\') continue;  // would leave "/" standing alone, which is alphabet
      std::string faulty = text;
      faulty[at] = fault;
      SCOPED_TRACE(at);
      EXPECT_FALSE(decode_base64_escaping_slash(faulty).has_value());
      Bytes out;
      EscapedBase64Decoder decoder(out);
      const std::string_view view(faulty);
      EXPECT_FALSE(decoder.feed(view.substr(0, at)) && decoder.feed(view.substr(at, 1)) &&
                   decoder.feed(view.substr(at + 1)) && decoder.finish());
    }
  }
}

// A backslash escapes only a slash: one before any other alphabet character
// is refused wherever it stands, in a wide block or in the bytes after it.
TEST(Base64, EscapedSlashFormRefusesABackslashBeforeAnotherCharacter) {
  Bytes b(600);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 53 + 3);
  std::string text;
  append_base64_escaping_slash(text, b);
  std::size_t escapes = 0;
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != '\\') continue;
    ++escapes;
    for (const char other : {'A', 'w', '+', '\\'}) {
      std::string faulty = text;
      faulty[at + 1] = other;
      SCOPED_TRACE(at);
      EXPECT_FALSE(decode_base64_escaping_slash(faulty).has_value());
      Bytes out;
      EscapedBase64Decoder decoder(out);
      EXPECT_FALSE(decoder.feed(faulty) && decoder.finish());
    }
  }
  EXPECT_GT(escapes, 4u);
}

// The text cut into parts at every place (and into single characters) is
// read exactly as it is read whole: the same bytes, or refused alike.
TEST(Base64, EscapedSlashFormReadInPartsAsWhole) {
  Bytes long_bytes(5000);
  for (std::size_t i = 0; i < long_bytes.size(); ++i) long_bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
  std::string long_text;
  append_base64_escaping_slash(long_text, long_bytes);
  const std::string texts[] = {"", "Zg==", "Zm8=", "Zm9v", "\\/w==", "\\/\\/\\/\\/", "Zm9vYg==", long_text,
                               // refused
                               "Zm9v\\n", "Zm9\\", "Zm9v YmFy", "Zm9vY", "Zm8", "Zm8==", "Zg=a",
                               "Zh==", "Zm9=", "Zm9v-A==", "Zm9v\\/A=", "Zg===", "Zg=\\/=", "Zm9\\=", "=",
                               "\\", long_text + "=", long_text.substr(1),
                               long_text.substr(0, 4000) + "!" + long_text.substr(4001)};
  const auto read_in_parts = [](std::string_view text,
                                std::vector<std::size_t> cuts) -> std::optional<Bytes> {
    Bytes out;
    EscapedBase64Decoder decoder(out);
    std::size_t at = 0;
    cuts.push_back(text.size());
    for (const std::size_t cut : cuts) {
      if (!decoder.feed(text.substr(at, cut - at))) return std::nullopt;
      at = cut;
    }
    if (!decoder.finish()) return std::nullopt;
    return out;
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::optional<Bytes> whole = decode_base64_escaping_slash(text);
    EXPECT_EQ(read_in_parts(text, {}), whole);
    std::vector<std::size_t> every;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      every.push_back(cut);
      if (text.size() < 64 || cut % 97 == 0) {
        EXPECT_EQ(read_in_parts(text, {cut}), whole) << cut;
      }
    }
    EXPECT_EQ(read_in_parts(text, every), whole);
  }
  EXPECT_EQ(decode_base64_escaping_slash(long_text), std::optional<Bytes>(long_bytes));
}

// The wide decoder against the table, for every byte at every place of a
// block: refused exactly when outside the alphabet, else the same bytes.
TEST(Base64, WideBlocksDecodeAndRefuseAsTheTable) {
  if (!avx2::available()) return;  // this processor takes the table path only
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(44, 'A');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = alphabet[(i * 7 + 3) % 64];
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < 32; ++at) {
      std::string block = text;
      block[at] = static_cast<char>(c);
      const bool in_alphabet = alphabet.find(static_cast<char>(c)) != std::string::npos;
      std::array<std::uint8_t, 40> out{};
      const char* in = block.data();
      std::uint8_t* end = out.data();
      SCOPED_TRACE(testing::Message() << "byte " << c << " at " << at);
      ASSERT_EQ(avx2::decode_blocks(in, block.data() + block.size(), end), in_alphabet);
      if (!in_alphabet) continue;
      ASSERT_EQ(end - out.data(), 24);
      const auto expected = decode_base64_strict(std::string_view(block).substr(0, 32));
      ASSERT_TRUE(expected);
      EXPECT_TRUE(std::equal(expected->begin(), expected->end(), out.begin()));
    }
  }
}

}  // namespace
}  // namespace tarnix::json
