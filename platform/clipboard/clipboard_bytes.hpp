#pragma once
// Byte formats of the Windows clipboard, kept as pure functions so that
// clipboard data from that system can be read anywhere.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secure.hpp"

namespace tarnix::platform {

// Strict UTF-16LE to UTF-8: the units up to, not including, the first zero unit
// (an odd last byte is ignored); an unpaired surrogate gives none. The result
// is zeroed when released (the text may be a secret).
std::optional<SecureString> decode_utf16le_text(std::span<const std::uint8_t> bytes);

// UTF-8 to UTF-16LE followed by one zero unit, in memory that is zeroed when
// released (the text may be a secret). Invalid UTF-8 gives none.
std::optional<SecureBytes> encode_utf16le_text(std::string_view text);

// A BMP file for a device-independent bitmap block (BITMAPINFOHEADER or later
// header, optional palette or bit-field masks, pixels): the 14-byte file header
// followed by the whole block. Blocks under 40 bytes give none.
std::optional<std::vector<std::uint8_t>> dib_to_bmp(std::span<const std::uint8_t> dib);

// The file names of a DROPFILES block in its wide-character form, in order.
// The 8-bit form, a block under 20 bytes or a list offset past the block give
// an empty list; a name that is not valid UTF-16 is skipped.
std::vector<std::string> parse_dropfiles(std::span<const std::uint8_t> block);

}  // namespace tarnix::platform
