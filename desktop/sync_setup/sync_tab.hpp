#pragma once
// The sync tab's actions besides the set-up: measuring the bucket usage,
// testing typed bucket settings, disconnecting, and "Sync Now".
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/s3/settings_records.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/page_protocol/settings_view.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kUsageNotConfigured = "S3 sync is not configured for this vault.";
inline constexpr std::string_view kUsageOtherVault = "Sync belongs to another vault.";
inline constexpr std::string_view kMissingSecret = "Missing S3 secret access key in keychain/store.";
inline constexpr std::string_view kEnterSecret = "Enter the Secret Access Key.";
inline constexpr std::string_view kSyncDisconnected = "Sync disconnected";
inline constexpr std::string_view kDisconnectFileKept =
    "Sync disconnected, but sync-settings.json could not be removed: ";
inline constexpr std::string_view kDisconnectSecretKept =
    "Sync disconnected, but the S3 secret could not be removed from the keyring.";

// Measures the open vault's objects in the bucket and keeps the result in the
// settings when they are still the same vault's.
boost::asio::awaitable<std::expected<UsageNotice, std::string>> refresh_bucket_usage(
    std::shared_ptr<Controller> controller);

// One listing request with the typed settings; stores nothing. A blank typed
// secret stands for the stored one only when the endpoint and bucket are the
// stored settings' own; otherwise it is "Enter the Secret Access Key.".
boost::asio::awaitable<std::expected<void, std::string>> test_s3_connection(
    std::shared_ptr<Controller> controller, S3SyncConfig config, std::string typed_secret);

// Asks for consent in the main window and, when given, turns bucket sync off
// on this device. The bucket's objects and the local cache stay.
boost::asio::awaitable<void> disconnect_sync(std::shared_ptr<Controller> controller);

// "Sync Now" of the settings window: completes once no run is active.
boost::asio::awaitable<void> sync_now_and_wait(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
