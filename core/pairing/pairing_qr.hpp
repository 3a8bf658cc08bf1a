#pragma once
// The pairing text as a QR code: drawn into a grey PNG, and found again in an
// image file of any supported format (PNG, JPEG, GIF, WebP, BMP).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pairing/image/grey_image.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// Model 2, level M, smallest version, automatic mask; quiet zone of 4
// modules; `scale` pixels per module (0 draws as 1); 8-bit grey PNG.
std::expected<std::vector<std::uint8_t>, CoreError> render_pairing_qr_png(std::string_view text,
                                                                          std::uint32_t scale);

// The pairing text in the image, else the first QR text found, else none.
// Bytes that are no image of a supported format, a damaged image or one over
// the size caps give Other "Could not decode image: <reason>".
std::expected<std::optional<std::string>, CoreError> decode_pairing_qr_image(
    std::span<const std::uint8_t> file_bytes);

// The search step: every QR symbol in the image, texts trimmed, empty ones
// dropped; the first pairing text wins over the first other text.
std::optional<std::string> find_pairing_text_in_image(const GreyImage& image);

}  // namespace tarnix
