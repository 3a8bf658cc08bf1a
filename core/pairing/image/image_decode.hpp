#pragma once
// Image files to grey pixels for the QR search. The format is told from the
// content, never from a file name. Only the first frame of an animation is
// read. Size caps apply before any pixel is decoded.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/pairing/image/grey_image.hpp"

namespace tarnix {

// Larger files are refused unread.
inline constexpr std::size_t kMaxImageFileBytes = 50u * 1024 * 1024;
inline constexpr std::string_view kImageFileTooLarge = "the file is larger than 50 MiB";
// Larger pictures (width x height, from the header) are refused undecoded.
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;

// The error is the decoder's reason (without the "Could not decode image: ").
std::expected<GreyImage, std::string> decode_grey_image(std::span<const std::uint8_t> bytes);

// The pixel cap as one check, shared by every decoder.
std::expected<void, std::string> check_image_size(std::uint64_t width, std::uint64_t height);

}  // namespace tarnix
