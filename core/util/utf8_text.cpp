#include "core/util/utf8_text.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a lead byte allows: the sequence's length (0 for a byte that starts
// none) and the range of the byte after it (the others are 0x80..0xBF).
struct Lead {
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
};

Lead lead_of(unsigned char lead) {
  if (lead < 0x80) return {1};
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms, no surrogates.
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // No overlong forms, nothing past U+10FFFF.
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

// How many bytes from the start of `s` (at most the lead's length) fit the
// sequence the lead starts: the lead and the continuation bytes in range.
std::size_t fitting_part(std::string_view s, const Lead& lead) {
  std::size_t i = 1;
  for (; i < lead.length && i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const unsigned char lo = i == 1 ? lead.low : 0x80;
    const unsigned char hi = i == 1 ? lead.high : 0xBF;
    if (c < lo || c > hi) break;
  }
  return i;
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t valid_sequence(std::string_view s) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[0]));
  if (lead.length == 0) return 0;
  return fitting_part(s, lead) == lead.length ? lead.length : 0;
}

// How many bytes one U+FFFD stands for: the lead and the continuation bytes
// that could still have been part of a valid sequence.
std::size_t ill_formed_part(std::string_view s) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[0]));
  if (lead.length == 0) return 1;
  return fitting_part(s, lead);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = valid_sequence(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t n = valid_sequence(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(ill_formed_part(bytes));
    }
  }
  return out;
}

}  // namespace tarnix
