/*
 * Fills service interfaces that have nothing behind them on this platform: requests that can
 * report an error fail, and the rest do nothing or return an empty result, so callers can use the
 * interfaces as usual.
 */
#pragma once
// Implementations for features that do not exist on this platform.
#include "platform/base/services.hpp"

namespace tarnix::platform {

// Reads look the same as reads of an empty clipboard; only a copy reports that the feature is
// absent.
class UnsupportedClipboard final : public Clipboard {
 public:
  PlatformStatus copy_sensitive_text(std::string_view text, std::chrono::milliseconds clear_after) override;
  void clear_clipboard_now() override {}
  std::optional<SecureString> read_clipboard_text() override { return std::nullopt; }
  std::optional<ClipboardImage> read_clipboard_image() override { return std::nullopt; }
  std::vector<std::filesystem::path> read_clipboard_files() override { return {}; }
};

class UnsupportedOwnerAuthenticator final : public OwnerAuthenticator {
 public:
  PlatformStatus authenticate_owner(std::string_view reason) override;
};

class UnsupportedQrCameraScanner final : public QrCameraScanner {
 public:
  std::expected<std::shared_ptr<QrScanHandle>, PlatformError> start_qr_camera_scan(
      QrScanCallbacks callbacks) override;
};

class UnsupportedVideoRecorder final : public VideoRecorder {
 public:
  // Matches open_video_recording, which fails on every call.
  bool check_can_record_video() override { return false; }
  std::expected<std::shared_ptr<RecordingHandle>, PlatformError> open_video_recording(
      RecordingCallbacks callbacks) override;
};

}  // namespace tarnix::platform
