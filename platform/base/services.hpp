#pragma once
// The service interfaces the application logic uses instead of talking to the
// operating system. Every object is shared by reference count and every
// operation may be called from any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secure.hpp"
#include "core/vault/vault_key.hpp"
#include "platform/base/cancel_token.hpp"
#include "platform/base/date_locale.hpp"
#include "platform/base/errors.hpp"
#include "platform/base/vault_id.hpp"

namespace tarnix::platform {

// Small secrets kept outside the vault files (the bucket's secret access key).
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates or replaces the secret of the vault.
  virtual PlatformStatus store_secret(const VaultId& vault_id, std::string_view secret) = 0;
  // None when nothing is stored, the read fails or the stored bytes are not UTF-8.
  virtual std::optional<SecureString> load_secret(const VaultId& vault_id) = 0;
  // Any failure is ignored.
  virtual void delete_secret(const VaultId& vault_id) = 0;
};

// A copy of a vault key that only the device's own unlock releases.
class LocalUnlock {
 public:
  virtual ~LocalUnlock() = default;
  virtual bool check_local_unlock_available() = 0;
  virtual bool has_local_unlock_key(const VaultId& vault_id) = 0;
  // NotFound when nothing is stored, Canceled when the user cancels.
  virtual std::expected<VaultKey, PlatformError> unwrap_local_unlock_key(const VaultId& vault_id,
                                                                         std::string_view prompt) = 0;
  virtual PlatformStatus enroll_local_unlock_key(const VaultId& vault_id, const VaultKey& vault_key,
                                                 bool allow_password_fallback) = 0;
  virtual PlatformStatus remove_local_unlock_key(const VaultId& vault_id) = 0;
};

// Asks the device owner to confirm their identity before a sensitive view.
class OwnerAuthenticator {
 public:
  virtual ~OwnerAuthenticator() = default;
  // Blocks until the user has answered; success means confirmed.
  virtual PlatformStatus authenticate_owner(std::string_view reason) = 0;
};

// The bytes of one complete image file (PNG or BMP); the consumer recognises the format.
struct ClipboardImage {
  std::vector<std::uint8_t> bytes;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Places text that must not linger; it is cleared after the duration unless
  // the clipboard changed meanwhile.
  virtual PlatformStatus copy_sensitive_text(std::string_view text,
                                             std::chrono::milliseconds clear_after) = 0;
  // Clears a sensitive copy at once if it is still on the clipboard.
  virtual void clear_clipboard_now() = 0;
  // Clipboard text may be a pairing text, which carries a vault key.
  virtual std::optional<SecureString> read_clipboard_text() = 0;
  virtual std::optional<ClipboardImage> read_clipboard_image() = 0;
  virtual std::vector<std::filesystem::path> read_clipboard_files() = 0;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual std::expected<std::filesystem::path, PlatformError> get_data_dir() = 0;
  virtual std::string get_device_name() = 0;
  virtual DateLocaleConfig get_date_locale() = 0;
};

// Callbacks may be called from another thread.
struct QrScanCallbacks {
  std::function<void(std::string)> on_text;                         // decoded QR text
  std::function<void(std::string)> on_error;                        // error text for the page
  std::function<void(std::vector<std::uint8_t>)> on_preview_frame;  // JPEG bytes
};

class QrScanHandle {
 public:
  virtual ~QrScanHandle() = default;
  virtual void stop_qr_scan() = 0;
};

class QrCameraScanner {
 public:
  virtual ~QrCameraScanner() = default;
  virtual std::expected<std::shared_ptr<QrScanHandle>, PlatformError> start_qr_camera_scan(
      QrScanCallbacks callbacks) = 0;
};

// The four callbacks of a recording session; copies share nothing mutable.
struct RecordingCallbacks {
  std::function<void(std::vector<std::uint8_t>)> on_preview_frame;  // JPEG bytes
  std::function<void(std::vector<std::uint8_t>)> on_data;           // a block of recorded bytes
  std::function<void(std::optional<std::string>)> on_complete;      // none on success, else the error text
  std::function<void(std::string)> on_error;
};

class RecordingHandle {
 public:
  virtual ~RecordingHandle() = default;
  virtual void start_recording() = 0;
  // With keep, the recorded bytes go to on_data before on_complete runs.
  virtual void finish_recording(bool keep) = 0;
};

class VideoRecorder {
 public:
  virtual ~VideoRecorder() = default;
  virtual bool check_can_record_video() = 0;
  virtual std::expected<std::shared_ptr<RecordingHandle>, PlatformError> open_video_recording(
      RecordingCallbacks callbacks) = 0;
};

// Wall-clock time and delayed, cancellable jobs for the notify relay.
class NotifyScheduler {
 public:
  virtual ~NotifyScheduler() = default;
  // Seconds since the Unix epoch with a fractional part; 0.0 before the epoch.
  virtual double current_time_seconds() = 0;
  // Runs the job once on the scheduler thread after the delay unless the
  // returned token is set before the job is taken up.
  virtual CancelToken schedule_job(double delay_seconds, std::move_only_function<void()> job) = 0;
};

// All three run on the socket's worker thread: on_open once the connection is
// up, on_message per received text, on_close at most once when the connection
// ends for any reason other than close_socket.
struct SocketCallbacks {
  std::function<void()> on_open;
  std::function<void(std::string)> on_message;
  std::function<void()> on_close;
};

// One open relay connection.
class NotifySocket {
 public:
  virtual ~NotifySocket() = default;
  // Queues one text message; dropped once the socket is closed or gone.
  virtual void send_socket_text(std::string_view text) = 0;
  // Only the first call has an effect.
  virtual void close_socket() = 0;
};

class SocketConnector {
 public:
  virtual ~SocketConnector() = default;
  // Returns at once; the connection is made in the background.
  virtual std::shared_ptr<NotifySocket> connect_socket(std::string_view url, SocketCallbacks callbacks) = 0;
};

}  // namespace tarnix::platform
