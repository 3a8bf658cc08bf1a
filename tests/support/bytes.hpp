#pragma once
// The bytes of a text, for readers that take a byte span.

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnix::testing {

inline std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tarnix::testing
