#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix {

// Lower-case hexadecimal text of the bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Upper-case hexadecimal text of the bytes.
std::string to_hex_upper(std::span<const std::uint8_t> bytes);
// Bytes of an even-length hexadecimal text in either case; none on any other character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace tarnix
