#pragma once
// "Pair Device QR…": after the device owner confirmed their identity, the
// security-details window shows this vault's pairing QR code.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kPairQrReason = "Show your Tarnixleaf sync pairing QR code";
inline constexpr std::string_view kPairQrAuthFailed = "Could not authenticate to show pairing QR";
inline constexpr std::string_view kPairQrAuthError = "Authentication error";

// Does nothing while a display is open, and without synced settings of the
// open vault or their stored secret. Completes when the display ends.
boost::asio::awaitable<void> pair_qr_flow(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
