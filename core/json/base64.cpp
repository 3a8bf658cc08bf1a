#include "core/json/base64.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "core/json/base64_avx2.hpp"
#include "core/util/large_buffer.hpp"
#include "core/util/secure.hpp"

namespace tarnix::json {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

// Two output characters for every 12-bit value: the encoder writes a group of
// three bytes as two table reads.
struct PairTable {
  std::array<char, 2 * 4096> chars{};
};
constexpr PairTable make_pairs(const char* alphabet) {
  PairTable t;
  for (int i = 0; i < 4096; ++i) {
    t.chars[2 * i] = alphabet[i >> 6];
    t.chars[2 * i + 1] = alphabet[i & 63];
  }
  return t;
}
constexpr PairTable kStandardPairs = make_pairs(kStandard);
constexpr PairTable kUrlSafePairs = make_pairs(kUrlSafe);

// Writes the whole groups of `in` (its length rounded down to a multiple of
// three) to `out`; gives the end of what was written.
char* encode_groups(char* out, const std::uint8_t* in, std::size_t size, const PairTable& pairs) {
  const char* t = pairs.chars.data();
  const std::uint8_t* const end = in + size / 3 * 3;
  for (; in != end; in += 3, out += 4) {
    const std::uint32_t n = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, t + 2 * (n >> 12), 2);
    std::memcpy(out + 2, t + 2 * (n & 0xFFF), 2);
  }
  return out;
}

// Writes the last one or two bytes (and the padding when asked); gives the end.
char* encode_tail(char* out, const std::uint8_t* in, std::size_t rest, const char* alphabet, bool pad) {
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{in[0]} << 16;
    *out++ = alphabet[n >> 18];
    *out++ = alphabet[(n >> 12) & 63];
    if (pad) {
      *out++ = '=';
      *out++ = '=';
    }
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8);
    *out++ = alphabet[n >> 18];
    *out++ = alphabet[(n >> 12) & 63];
    *out++ = alphabet[(n >> 6) & 63];
    if (pad) *out++ = '=';
  }
  return out;
}

std::size_t encoded_size(std::size_t size, bool pad) {
  return pad ? (size + 2) / 3 * 4 : size / 3 * 4 + (size % 3 == 0 ? 0 : size % 3 + 1);
}

void encode(std::string& out, std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  const PairTable& pairs = alphabet == kStandard ? kStandardPairs : kUrlSafePairs;
  const std::size_t old = out.size();
  reserve_large(out, old + encoded_size(in.size(), pad));
  out.resize(old + encoded_size(in.size(), pad));
  char* p = encode_groups(out.data() + old, in.data(), in.size(), pairs);
  encode_tail(p, in.data() + in.size() / 3 * 3, in.size() % 3, alphabet, pad);
}

std::string describe_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) return std::string(1, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{'0', 'x', kHex[u >> 4], kHex[u & 15]};
}

std::string invalid_char(char c, std::size_t offset) {
  return "invalid character `" + describe_char(c) + "` at offset " + std::to_string(offset);
}

// Each character's six bits already shifted to their place in its group's
// 24 bits, one table per place, so that a group is four reads and three ORs;
// a character outside the alphabet sets a bit above the 24.
struct GroupTables {
  std::array<std::array<std::uint32_t, 256>, 4> at{};
};
constexpr std::uint32_t kNotAlphabet = std::uint32_t{1} << 24;

constexpr GroupTables make_group_tables(const std::array<std::int8_t, 256>& t) {
  GroupTables g;
  for (std::size_t c = 0; c < 256; ++c) {
    for (std::size_t place = 0; place < 4; ++place) {
      g.at[place][c] = t[c] < 0 ? kNotAlphabet : static_cast<std::uint32_t>(t[c]) << (18 - 6 * place);
    }
  }
  return g;
}
constexpr GroupTables kStandardGroups = make_group_tables(kStandardTable);
constexpr GroupTables kUrlSafeGroups = make_group_tables(kUrlSafeTable);

inline std::uint32_t group_bits(const char* in, const GroupTables& g) noexcept {
  return g.at[0][static_cast<unsigned char>(in[0])] | g.at[1][static_cast<unsigned char>(in[1])] |
         g.at[2][static_cast<unsigned char>(in[2])] | g.at[3][static_cast<unsigned char>(in[3])];
}

// Decodes whole groups of four alphabet characters (`size` a multiple of
// four); false on any other character.
bool decode_groups(std::uint8_t*& out, const char* in, std::size_t size, const GroupTables& g) {
  const char* const end = in + size;
  if (&g == &kStandardGroups && avx2::available() && !avx2::decode_blocks(in, end, out)) return false;
  // Two groups at a time, stored as one 8-byte word while a third group
  // follows, whose bytes overwrite the word's last two.
  for (; end - in >= 12; in += 8, out += 6) {
    const std::uint32_t first = group_bits(in, g);
    const std::uint32_t second = group_bits(in + 4, g);
    if ((first | second) & kNotAlphabet) return false;
    // The six bytes in order at the top of the word, written first in memory.
    std::uint64_t word = ((static_cast<std::uint64_t>(first) << 24) | second) << 16;
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(out, &word, sizeof word);
  }
  for (; in != end; in += 4, out += 3) {
    const std::uint32_t n = group_bits(in, g);
    if (n & kNotAlphabet) return false;
    out[0] = static_cast<std::uint8_t>(n >> 16);
    out[1] = static_cast<std::uint8_t>(n >> 8);
    out[2] = static_cast<std::uint8_t>(n);
  }
  return true;
}

// Decodes `text` in the given alphabet. With `padded`, the padding must be
// exactly what the last group needs; without it, no '=' may appear.
std::expected<Bytes, std::string> decode(std::string_view text, const std::array<std::int8_t, 256>& table,
                                         const GroupTables& groups, bool padded) {
  // Characters: alphabet, then only '=' up to the end.
  std::size_t data_len = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (table[static_cast<unsigned char>(c)] >= 0) continue;
    if (c == '=' && padded) {
      data_len = i;
      for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] != '=') {
          // Padding in the middle: the first '=' is out of place.
          return std::unexpected(table[static_cast<unsigned char>(text[j])] >= 0 ? invalid_char('=', i)
                                                                                 : invalid_char(text[j], j));
        }
      }
      break;
    }
    return std::unexpected(invalid_char(c, i));
  }
  const std::size_t rem = data_len % 4;
  if (rem == 1) return std::unexpected(std::string("invalid input length"));
  const std::size_t pad_len = text.size() - data_len;
  const std::size_t needed = padded ? (4 - rem) % 4 : 0;
  if (pad_len != needed) return std::unexpected(std::string("invalid padding"));

  Bytes out;
  reserve_large(out, data_len / 4 * 3 + 2);
  auto at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i])]);
  };
  out.resize(data_len / 4 * 3);
  std::uint8_t* p = out.data();
  const std::size_t i = data_len / 4 * 4;
  decode_groups(p, text.data(), i, groups);  // every character is checked above
  if (rem == 2) {
    if (at(i + 1) & 0x0F)
      return std::unexpected("invalid last character `" + describe_char(text[i + 1]) + "` at offset " +
                             std::to_string(i + 1));
    out.push_back(static_cast<std::uint8_t>((at(i) << 2) | (at(i + 1) >> 4)));
  } else if (rem == 3) {
    if (at(i + 2) & 0x03)
      return std::unexpected("invalid last character `" + describe_char(text[i + 2]) + "` at offset " +
                             std::to_string(i + 2));
    const std::uint32_t n = (at(i) << 12) | (at(i + 1) << 6) | at(i + 2);
    out.push_back(static_cast<std::uint8_t>(n >> 10));
    out.push_back(static_cast<std::uint8_t>(n >> 2));
  }
  return out;
}

constexpr bool is_stripped(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  encode(out, bytes, kStandard, true);
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::expected<Bytes, std::string> decode_base64_strict(std::string_view text) {
  return decode(text, kStandardTable, kStandardGroups, true);
}

std::expected<Bytes, std::string> decode_base64_lenient(std::string_view text) {
  bool has_space = false;
  for (const char c : text) {
    if (is_stripped(c)) {
      has_space = true;
      break;
    }
  }
  if (!has_space) return decode(text, kStandardTable, kStandardGroups, true);
  // The text may encode a key: the stripped copy is zeroed when released.
  SecureString copy;
  copy.storage().reserve(text.size());
  for (const char c : text) {
    if (!is_stripped(c)) copy.storage().push_back(c);
  }
  return decode(copy.view(), kStandardTable, kStandardGroups, true);
}

std::string encode_base64url(std::span<const std::uint8_t> bytes, bool pad) {
  std::string out;
  encode(out, bytes, kUrlSafe, pad);
  return out;
}

std::expected<Bytes, std::string> decode_base64url(std::string_view text, bool require_padding) {
  return decode(text, kUrlSafeTable, kUrlSafeGroups, require_padding);
}

void append_base64_escaping_slash(std::string& out, std::span<const std::uint8_t> bytes) {
  // A few kilobytes are encoded at a time into a buffer that stays in the
  // cache, then copied out with every '/' escaped.
  constexpr std::size_t kStageBytes = 3 * 1024;
  std::array<char, kStageBytes / 3 * 4 + 4> stage;
  // Room for one stage written fully escaped beyond the text's expected length.
  reserve_large(out, out.size() + encoded_size(bytes.size(), true) * 33 / 32 + 2 * stage.size());
  while (!bytes.empty()) {
    const std::size_t n = bytes.size() <= kStageBytes ? bytes.size() : kStageBytes;
    char* text_end = encode_groups(stage.data(), bytes.data(), n, kStandardPairs);
    text_end = encode_tail(text_end, bytes.data() + n / 3 * 3, n % 3, kStandard, true);
    bytes = bytes.subspan(n);
    const std::size_t old = out.size();
    const std::size_t text = static_cast<std::size_t>(text_end - stage.data());
    out.resize(old + 2 * text);
    char* p = out.data() + old;
    const char* s = stage.data();
    for (;;) {
      const auto* slash =
          static_cast<const char*>(std::memchr(s, '/', static_cast<std::size_t>(text_end - s)));
      const char* run_end = slash ? slash : text_end;
      std::memcpy(p, s, static_cast<std::size_t>(run_end - s));
      p += run_end - s;
      if (!slash) break;
      *p++ = '\\';
      *p++ = '/';
      s = slash + 1;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
  }
}

std::optional<Bytes> decode_base64_escaping_slash(std::string_view text) {
  Bytes out;
  reserve_large(out, text.size() / 4 * 3 + 3);
  EscapedBase64Decoder decoder(out);
  if (!decoder.feed(text) || !decoder.finish()) return std::nullopt;
  return out;
}

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// A word with the high bit set in the first byte of `word` that is a
// backslash (the bits above it may be set or not); zero when there is none.
constexpr std::uint64_t backslash_bits(std::uint64_t word) noexcept {
  const std::uint64_t x = word ^ (kEveryByte * '\\');
  return (x - kEveryByte) & ~x & (kEveryByte << 7);
}

// Eight characters as a word whose low byte is the first of them, so that
// the first backslash is the lowest one marked in backslash_bits.
inline std::uint64_t load_word(const char* in) noexcept {
  std::uint64_t word;
  std::memcpy(&word, in, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

}  // namespace

// The text is gathered in a small buffer with every "\/" made "/" (eight
// characters at a time up to the next backslash), and its whole groups
// decoded into a second one, whose bytes are appended to the reserved output:
// the output is written once, not zero-filled first.
bool EscapedBase64Decoder::flush() {
  std::array<std::uint8_t, kStage / 4 * 3> decoded;
  const std::size_t whole = held_ / 4 * 4;
  std::uint8_t* p = decoded.data();
  if (!decode_groups(p, stage_.data(), whole, kStandardGroups)) return false;
  append_(out_, decoded.data(), p);
  std::memmove(stage_.data(), stage_.data() + whole, held_ - whole);
  held_ -= whole;
  return true;
}

bool EscapedBase64Decoder::feed(std::string_view text) {
  if (failed_) return false;
  // Padding comes last: the text before the first '=' is alphabet and "\/",
  // the rest only '='.
  const auto* eq = static_cast<const char*>(std::memchr(text.data(), '=', text.size()));
  const std::string_view body = eq ? text.substr(0, static_cast<std::size_t>(eq - text.data())) : text;
  const std::string_view padding = text.substr(body.size());
  if (!body.empty() && pad_ != 0) return failed_ = true, false;  // text after the padding
  const char* in = body.data();
  const char* const end = in + body.size();
  char* const stage = stage_.data();
  // Kept in locals in the loop: the stores into the stage could alias the members.
  bool escape = escape_;
  const bool wide = avx2::available();
  while (in != end) {
    std::size_t held = held_;
    while (in != end && held <= kStage - 8) {
      if (escape) {
        if (*in != '/') return failed_ = true, false;
        escape = false;
        stage[held++] = '/';
        ++in;
      } else if (wide && end - in > 32 && held <= kStage - 32) {
        // As below, 32 at a time; a "\/" met is taken whole here (the byte
        // after the block is there to look at), not over two more turns: a
        // payload's text has one every sixty-odd characters.
        const std::uint32_t backslash = avx2::copy_marking_backslashes(in, stage + held);
        if (backslash == 0) {
          held += 32;
          in += 32;
          continue;
        }
        const auto plain = static_cast<std::size_t>(std::countr_zero(backslash));
        held += plain;
        in += plain;
        if (in[1] != '/') return failed_ = true, false;
        stage[held++] = '/';
        in += 2;
      } else if (end - in < 8) {
        const char c = *in++;
        if (c == '\\') {
          escape = true;
        } else {
          stage[held++] = c;
        }
      } else {
        // All eight are copied; those from a backslash on are copied again.
        std::memcpy(stage + held, in, 8);
        const std::uint64_t backslash = backslash_bits(load_word(in));
        const std::size_t plain = backslash ? static_cast<std::size_t>(std::countr_zero(backslash)) / 8 : 8;
        held += plain;
        in += plain;
        if (backslash) {
          escape = true;
          ++in;
        }
      }
    }
    held_ = held;
    escape_ = escape;
    if (!flush()) return failed_ = true, false;
  }
  for (const char c : padding) {
    if (c != '=' || escape_ || ++pad_ > 2) return failed_ = true, false;
  }
  return true;
}

bool EscapedBase64Decoder::finish() {
  if (failed_ || escape_ || !flush()) return failed_ = true, false;
  // What is left is the last group: two characters with "==", three with "=".
  const auto& t = kStandardTable;
  const auto at = [&](std::size_t i) { return t[static_cast<unsigned char>(stage_[i])]; };
  std::array<std::uint8_t, 2> last;
  std::uint8_t* p = last.data();
  if (held_ == 2 && pad_ == 2) {
    if (at(0) < 0 || at(1) < 0 || (at(1) & 0x0F)) return failed_ = true, false;
    *p++ = static_cast<std::uint8_t>((at(0) << 2) | (at(1) >> 4));
  } else if (held_ == 3 && pad_ == 1) {
    if (at(0) < 0 || at(1) < 0 || at(2) < 0 || (at(2) & 0x03)) return failed_ = true, false;
    const std::uint32_t n = (static_cast<std::uint32_t>(at(0)) << 12) |
                            (static_cast<std::uint32_t>(at(1)) << 6) | static_cast<std::uint32_t>(at(2));
    *p++ = static_cast<std::uint8_t>(n >> 10);
    *p++ = static_cast<std::uint8_t>(n >> 2);
  } else if (held_ != 0 || pad_ != 0) {
    return failed_ = true, false;
  }
  append_(out_, last.data(), p);
  held_ = 0;
  return true;
}

}  // namespace tarnix::json
