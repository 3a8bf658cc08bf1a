#pragma once
// "Connect S3 / Cloudflare R2…" of the settings window: the bucket settings
// are asked in the main window, the bucket is examined before anything is
// stored, then the secret goes to the secret store, the settings to
// "sync-settings.json", and a first pull is requested.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCheckingBucket = "Checking S3 / R2 bucket\xE2\x80\xA6";
inline constexpr std::string_view kCouldNotConnectBucket = "Could not connect S3 / R2 bucket";

// The flow after the command's window and decoy checks; every failure is
// shown to the user (status and notice), none is returned.
boost::asio::awaitable<void> configure_s3_flow(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
