/*
 * Supplies a dialog port whose answers are fixed and immediate, so controller code that awaits a
 * dialog carries on at once along its cancelled path. The awaitable methods are coroutines that
 * finish without waiting for anything, and the window and camera notifications are empty. The
 * class adds no state, so a derived double brings its own recording.
 */
#pragma once
// A dialog port that asks nobody: every dialog reads as cancelled, every
// picker as closed, every window operation does nothing. Test doubles derive
// from it and override only what their test watches.
#include <boost/asio/awaitable.hpp>

#include "desktop/controller/dialog_port.hpp"

namespace tarnix::testing {

class QuietDialogPort : public desktop::DialogPort {
 public:
  boost::asio::awaitable<desktop::DialogResponse> request_dialog(desktop::DialogRequest) override {
    co_return desktop::DialogCancelled{};
  }
  boost::asio::awaitable<bool> show_save_recovery(std::vector<SecureString>, std::string) override {
    co_return false;
  }
  boost::asio::awaitable<void> show_reveal_recovery(std::optional<std::vector<SecureString>>,
                                                    std::optional<SecureString>, std::string) override {
    // The bare co_return is what makes this body a coroutine; without it the function would have
    // to build and return an awaitable itself.
    co_return;
  }
  boost::asio::awaitable<void> show_pairing_qr(json::VaultId, std::optional<VaultKey>, S3SyncConfig, SecureString,
                                               bool) override {
    co_return;
  }
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_import_file() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_export_file(std::string) override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_qr_image_file() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> save_pairing_png(
      std::string, std::vector<std::uint8_t>) override {
    // An expected that holds an empty optional: the save did not fail, but there is no path
    // either. A test of the error branch has to override this.
    co_return std::optional<std::string>();
  }
  void open_settings_window() override {}
  void close_settings_window() override {}
  void cancel_sensitive_display() override {}
  void refresh_settings_window() override {}
  void send_camera_frame(desktop::CameraFrameEvent) override {}
  void send_camera_detected(std::string) override {}
  void send_camera_error(std::string) override {}
};

}  // namespace tarnix::testing
