#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnix {

// The bytes of a text, for the interfaces that take bytes (hashes, ciphers, files).
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tarnix
