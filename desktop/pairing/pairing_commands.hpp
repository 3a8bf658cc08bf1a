#pragma once
// The page commands used while a device is paired: turning a dropped, pasted
// or picked image into pairing text, and checking a typed pairing PIN before
// the PIN dialog answers. They decode and check only; they never join a bucket
// or store a key.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/command_bodies.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kPinPromptInactive = "Pairing PIN prompt is no longer active.";
inline constexpr std::string_view kPinTooShort = "Enter the pairing PIN (at least 4 digits).";
inline constexpr std::string_view kPinRefused = "Incorrect PIN or damaged QR payload. Try again.";

// The pairing text found in the image, none when the image holds no pairing
// QR code, or the message ("Could not decode image: ..."). Decoding runs on
// the blocking pool.
boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> decode_pairing_image_async(
    platform::BlockingPool& pool, std::vector<std::uint8_t> image);

boost::asio::awaitable<BodyResult> pairing_decode_image_bytes(CommandCall call);
boost::asio::awaitable<BodyResult> pairing_choose_qr_image(CommandCall call);
boost::asio::awaitable<BodyResult> dialog_validate_pairing_pin(CommandCall call);
// From the security-details window: the pairing QR sealed under a fresh
// six-digit PIN, saved as a PNG; the window then shows that PIN.
boost::asio::awaitable<BodyResult> sensitive_export_pairing_png(CommandCall call);

inline constexpr std::string_view kPairingPngName = "Tarnixleaf-Pairing-QR.png";

std::expected<void, std::string> bind_pairing_commands(CommandBodies& bodies);

}  // namespace tarnix::desktop
