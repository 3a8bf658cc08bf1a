/*
 * Converts bytes to hexadecimal text and back. Both writers share one loop and differ only in the
 * digit table they pass, while the reader gives up at the first bad pair.
 */
#include "core/util/hex.hpp"

namespace tarnix {
namespace {

std::string encode(std::span<const std::uint8_t> bytes, const char* digits) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: 0x3A gives '3' from 0x3A >> 4, then the digit at index 10.
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) { return encode(bytes, "0123456789abcdef"); }
std::string to_hex_upper(std::span<const std::uint8_t> bytes) { return encode(bytes, "0123456789ABCDEF"); }

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  // Empty text passes and gives an empty vector, not none.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = digit_value(text[2 * i]);
    const int lo = digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace tarnix
