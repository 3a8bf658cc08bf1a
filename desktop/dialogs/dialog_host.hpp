#pragma once
// The one dialog host of a run: asks the user through the main window's page,
// runs the security-details and settings windows, the native file pickers and
// the camera events. Windows are made on the UI thread; the waiting side only
// ever awaits a one-shot channel, so nothing waits on the UI thread.

#include <memory>

#include "desktop/controller/dialog_port.hpp"
#include "desktop/dialogs/dialog_reply_table.hpp"
#include "desktop/dialogs/sensitive_display.hpp"
#include "desktop/dialogs/settings_aside.hpp"
#include "desktop/dialogs/window_protection.hpp"
#include "framework/api/app.hpp"
#include "platform/base/services.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSettingsWindow = "settings";
inline constexpr std::string_view kSensitiveWindow = "sensitive";
inline constexpr std::string_view kDefaultPairingPngName = "Tarnixleaf-Pairing-QR.png";

class DialogHost final : public DialogPort, public std::enable_shared_from_this<DialogHost> {
 public:
  DialogHost(framework::AppHandle app, std::shared_ptr<platform::Clipboard> clipboard,
             std::shared_ptr<DialogReplyTable> replies, std::shared_ptr<SensitiveDisplayState> sensitive,
             std::shared_ptr<WindowProtection> protection);

  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override;

  boost::asio::awaitable<bool> show_save_recovery(std::vector<SecureString> words,
                                                  std::string fingerprint) override;
  boost::asio::awaitable<void> show_reveal_recovery(std::optional<std::vector<SecureString>> words,
                                                    std::optional<SecureString> legacy_code,
                                                    std::string fingerprint) override;
  boost::asio::awaitable<void> show_pairing_qr(json::VaultId vault_id, std::optional<VaultKey> vault_key,
                                               S3SyncConfig settings, SecureString secret_access_key,
                                               bool start_full) override;

  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_import_file() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_export_file(
      std::string default_name) override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_qr_image_file() override;
  boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> save_pairing_png(
      std::string default_name, std::vector<std::uint8_t> png) override;

  void open_settings_window() override;
  void close_settings_window() override;
  void cancel_sensitive_display() override;
  void refresh_settings_window() override;

  void send_camera_frame(CameraFrameEvent frame) override;
  void send_camera_detected(std::string text) override;
  void send_camera_error(std::string message) override;

  // Shows the session in the window "sensitive" and waits until it ends;
  // true only when the page finished it as verified.
  boost::asio::awaitable<bool> show_sensitive_display(SensitiveSession session);
  // Destroys the window "sensitive" and focuses "main".
  void close_sensitive_window();

  const std::shared_ptr<DialogReplyTable>& replies() const { return replies_; }
  const std::shared_ptr<SensitiveDisplayState>& sensitive() const { return sensitive_; }
  const std::shared_ptr<platform::Clipboard>& clipboard() const { return clipboard_; }
  const std::shared_ptr<ProtectionCounter>& protection() const { return protection_; }

 private:
  enum class PickerKind { Open, Save };
  boost::asio::awaitable<std::optional<std::string>> show_file_dialog(PickerKind kind,
                                                                      framework::FileDialogOptions options);
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_local_path(
      PickerKind kind, framework::FileDialogOptions options);
  void emit_to_main(std::string_view event, std::string_view payload);
  void emit_to_main(std::string_view event, std::string&& payload);

  framework::AppHandle app_;
  std::shared_ptr<platform::Clipboard> clipboard_;
  std::shared_ptr<DialogReplyTable> replies_;
  std::shared_ptr<SensitiveDisplayState> sensitive_;
  std::shared_ptr<ProtectionCounter> protection_;
  std::shared_ptr<SettingsAside> settings_aside_;
};

// The file-picker filters.
framework::FileFilter vault_file_filter();
framework::FileFilter qr_image_filter();
framework::FileFilter png_image_filter();

}  // namespace tarnix::desktop
