#pragma once
// Vault identifiers: 16 bytes written as UUID text.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnix::json {

struct VaultId {
  std::array<std::uint8_t, 16> bytes{};

  // Parses, after trimming Unicode White_Space at both ends (U+0009-U+000D,
  // U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
  // U+205F, U+3000), one of: 32 hex digits; 8-4-4-4-12 hex digits joined by
  // "-" (36); that in braces (38); "urn:uuid:" (any case) and that (45). Hex
  // digits of either case; version and variant bits are not checked. The
  // error describes the fault, e.g.
  //   "invalid character: expected [0-9a-fA-F-], found `g` at 5"
  //   "invalid group count: expected 5, found 4"
  //   "invalid group length in group 2: expected 4, found 5"
  //   "invalid length: expected 32, 36, 38 or 45 characters, found 35"
  // (positions are 1-based character positions in the trimmed text).
  static std::expected<VaultId, std::string> parse(std::string_view text);

  // 36-character hyphenated text, digits above 9 upper- or lower-case.
  std::string to_string(bool upper_case) const;
  std::string to_upper() const { return to_string(true); }
  std::string to_lower() const { return to_string(false); }

  friend auto operator<=>(const VaultId&, const VaultId&) = default;
};

}  // namespace tarnix::json
