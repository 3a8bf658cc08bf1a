#pragma once
// Everything the native flows ask of the user goes through this port: dialogs
// shown by the main window's page, the security-details window, the settings
// window, the native file pickers and the camera events of the pairing dialog.
// The waitable operations run on the platform runtime and own copies of their
// arguments.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/vault_id.hpp"
#include "core/s3/settings_records.hpp"
#include "core/util/secure.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/page_protocol/camera_events.hpp"
#include "desktop/page_protocol/dialog_request.hpp"
#include "desktop/page_protocol/dialog_response.hpp"

namespace tarnix::desktop {

class DialogPort {
 public:
  virtual ~DialogPort() = default;

  // Shows the dialog and completes with the page's answer; every way the
  // dialog ends without one reads as DialogCancelled. Never fails.
  virtual boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) = 0;

  // The security-details window. show_save_recovery is true only when the
  // user finished it with the spot check passed; the others complete when
  // the display ends.
  virtual boost::asio::awaitable<bool> show_save_recovery(std::vector<SecureString> words,
                                                          std::string fingerprint) = 0;
  virtual boost::asio::awaitable<void> show_reveal_recovery(std::optional<std::vector<SecureString>> words,
                                                            std::optional<SecureString> legacy_code,
                                                            std::string fingerprint) = 0;
  virtual boost::asio::awaitable<void> show_pairing_qr(json::VaultId vault_id,
                                                       std::optional<VaultKey> vault_key,
                                                       S3SyncConfig settings, SecureString secret_access_key,
                                                       bool start_full) = 0;

  // Native file pickers; none when the user cancelled.
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_import_file() = 0;
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_export_file(
      std::string default_name) = 0;
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> pick_qr_image_file() = 0;
  // The saved file's name, none when cancelled, or the error text.
  virtual boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> save_pairing_png(
      std::string default_name, std::vector<std::uint8_t> png) = 0;

  // The settings window and the end of the security-details display; these
  // act at once and never fail towards the caller.
  virtual void open_settings_window() = 0;
  virtual void close_settings_window() = 0;
  virtual void cancel_sensitive_display() = 0;
  virtual void refresh_settings_window() = 0;

  // Events to the main window's pairing dialog; nothing happens without it.
  virtual void send_camera_frame(CameraFrameEvent frame) = 0;
  virtual void send_camera_detected(std::string text) = 0;
  virtual void send_camera_error(std::string message) = 0;
};

}  // namespace tarnix::desktop
