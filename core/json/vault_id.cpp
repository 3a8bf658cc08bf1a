/*
 * Converts vault ids between UUID text and 16 raw bytes. Parsing trims white space, then lets the
 * remaining length alone pick the accepted form; the braced and prefixed forms are stripped down
 * to the hyphenated one. Errors come back as text whose positions count from the start of the
 * trimmed input, which is why an offset travels with the stripped text. Writing goes straight from
 * the bytes and yields the hyphenated form only.
 */
#include "core/json/vault_id.hpp"

#include <cstddef>

namespace tarnix::json {
namespace {

// Length in bytes of a Unicode White_Space character encoded in UTF-8 at the
// start (`at_end` false) or end (`at_end` true) of `s`; 0 when there is none.
std::size_t white_space_len(std::string_view s, bool at_end) {
  // Takes a slice of one to three bytes; the size checks come before the reads of the second and
  // third byte.
  auto is_ws = [](std::string_view c) -> bool {
    if (c.size() == 1) {
      const auto b = static_cast<unsigned char>(c[0]);
      return (b >= 0x09 && b <= 0x0D) || b == 0x20;
    }
    const auto b0 = static_cast<unsigned char>(c[0]);
    const auto b1 = static_cast<unsigned char>(c[1]);
    if (c.size() == 2) return b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0);
    const auto b2 = static_cast<unsigned char>(c[2]);
    if (b0 == 0xE1) return b1 == 0x9A && b2 == 0x80;  // U+1680
    if (b0 == 0xE3) return b1 == 0x80 && b2 == 0x80;  // U+3000
    if (b0 != 0xE2) return false;
    if (b1 == 0x80)
      return b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;  // U+2000-200A, 2028, 2029, 202F
    return b1 == 0x81 && b2 == 0x9F;                                // U+205F
  };
  // The characters looked for take one to three bytes in UTF-8. Empty text never enters the loop
  // and gives 0, which ends the loops in trim.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const std::string_view c = at_end ? s.substr(s.size() - n) : s.substr(0, n);
    if (is_ws(c)) return n;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = white_space_len(s, false)) s.remove_prefix(n);
  while (std::size_t n = white_space_len(s, true)) s.remove_suffix(n);
  return s;
}

// Returns 0 to 15, or -1 for anything that is not a hex digit, so callers must test the sign
// before using the result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string show(char c) {
  // The unsigned cast keeps bytes from 0x80 up from turning negative, which would break the range
  // test and the table indexes. Byte 0xC3 is shown as \xC3.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string(1, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{'\\', 'x', kHex[u >> 4], kHex[u & 15]};
}

// `index` is 0-based and the message 1-based: index 4 is reported as "at 5".
std::string bad_char(char c, std::size_t index, std::string_view expected) {
  return "invalid character: expected " + std::string(expected) + ", found `" + show(c) + "` at " +
         std::to_string(index + 1);
}

// Only `s` is folded to lower case, so `lower_prefix` must already be lower-case.
bool iequals_prefix(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// Parses the 32-digit simple form.
std::expected<VaultId, std::string> parse_simple(std::string_view s) {
  VaultId id;
  // The caller has checked that there are exactly 32 characters, so s[i] stays in range.
  for (std::size_t i = 0; i < 32; ++i) {
    const int v = hex_value(s[i]);
    if (v < 0) return std::unexpected(bad_char(s[i], i, "[0-9a-fA-F]"));
    // Two digits share a byte, the even one in the high half: "4f" gives 0x40, then 0x40 | 0x0F =
    // 0x4F.
    id.bytes[i / 2] = static_cast<std::uint8_t>(id.bytes[i / 2] | (i % 2 ? v : v << 4));
  }
  return id;
}

// Parses the hyphenated 8-4-4-4-12 form; `offset` is the index of `s` in the
// trimmed text (for error positions).
std::expected<VaultId, std::string> parse_hyphenated(std::string_view s, std::size_t offset) {
  static constexpr std::size_t kGroupLen[5] = {8, 4, 4, 4, 12};
  // First: characters must be hex digits or '-'.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '-' && hex_value(s[i]) < 0)
      return std::unexpected(bad_char(s[i], offset + i, "[0-9a-fA-F-]"));
  }
  // Groups are one more than the hyphens. Exactly five keeps `group` within kGroupLen below, and
  // in 36 characters it leaves 32 digits, so digit / 2 never passes 15.
  std::size_t groups = 1;
  for (const char c : s) groups += c == '-';
  if (groups != 5) {
    return std::unexpected("invalid group count: expected 5, found " + std::to_string(groups));
  }
  VaultId id;
  std::size_t digit = 0;
  std::size_t group = 0;
  std::size_t group_len = 0;
  // Runs one step past the end so that the last group, which no hyphen follows, has its length
  // checked too. That step must not read s[i].
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-') {
      // For groups of 9-3-4-4-12 this stops at the first with "invalid group length in group 1:
      // expected 8, found 9".
      if (group_len != kGroupLen[group]) {
        return std::unexpected("invalid group length in group " + std::to_string(group + 1) + ": expected " +
                               std::to_string(kGroupLen[group]) + ", found " + std::to_string(group_len));
      }
      ++group;
      group_len = 0;
      continue;
    }
    // Cannot be negative here, because the first pass admitted only hex digits and hyphens.
    const int v = hex_value(s[i]);
    id.bytes[digit / 2] = static_cast<std::uint8_t>(id.bytes[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
    ++group_len;
  }
  return id;
}

}  // namespace

std::expected<VaultId, std::string> VaultId::parse(std::string_view text) {
  const std::string_view s = trim(text);
  switch (s.size()) {
    case 32:
      return parse_simple(s);
    case 36:
      return parse_hyphenated(s, 0);
    case 38:
      if (s.front() != '{') return std::unexpected(bad_char(s.front(), 0, "`{`"));
      if (s.back() != '}') return std::unexpected(bad_char(s.back(), 37, "`}`"));
      // Offset 1 counts the opening brace, so a bad character at index 4 of the inner text is
      // reported at 6.
      return parse_hyphenated(s.substr(1, 36), 1);
    case 45:
      if (!iequals_prefix(s, "urn:uuid:")) {
        std::size_t i = 0;
        static constexpr std::string_view kPrefix = "urn:uuid:";
        while (i < kPrefix.size() && (s[i] | 0x20) == kPrefix[i]) ++i;
        return std::unexpected(bad_char(s[i], i, "a prefix of `urn:uuid:`"));
      }
      // The prefix takes 9 of the 45 characters and leaves the 36 that the hyphenated form needs.
      return parse_hyphenated(s.substr(9), 9);
    default:
      return std::unexpected("invalid length: expected 32, 36, 38 or 45 characters, found " +
                             std::to_string(s.size()));
  }
}

std::string VaultId::to_string(bool upper_case) const {
  const char* hex = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives digit groups of 8-4-4-4-12: 32 digits
    // and 4 hyphens fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 15]);
  }
  return out;
}

}  // namespace tarnix::json
