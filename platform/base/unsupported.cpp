/*
 * Refuses each request for a feature this platform lacks by returning an error with a fixed
 * message, and keeps no state. The copy and owner requests ignore their arguments, while the
 * scanner and the recorder also take over the callbacks and destroy them before they return.
 */
#include "platform/base/unsupported.hpp"

namespace tarnix::platform {

PlatformStatus UnsupportedClipboard::copy_sensitive_text(std::string_view, std::chrono::milliseconds) {
  return std::unexpected(
      PlatformError::message("Clipboard handling is not implemented on this platform yet."));
}

PlatformStatus UnsupportedOwnerAuthenticator::authenticate_owner(std::string_view) {
  return std::unexpected(
      PlatformError::message("Device owner authentication is not implemented on this platform yet."));
}

std::expected<std::shared_ptr<QrScanHandle>, PlatformError> UnsupportedQrCameraScanner::start_qr_camera_scan(
    QrScanCallbacks callbacks) {
  // The callbacks are released here, on the calling thread, without being called.
  { QrScanCallbacks dropped = std::move(callbacks); }
  return std::unexpected(
      PlatformError::unsupported("Camera QR scanning is not implemented on this platform yet."));
}

// The inner block destroys the callbacks before the error is built, so they are gone when the
// caller sees the failure.
std::expected<std::shared_ptr<RecordingHandle>, PlatformError> UnsupportedVideoRecorder::open_video_recording(
    RecordingCallbacks callbacks) {
  { RecordingCallbacks dropped = std::move(callbacks); }
  return std::unexpected(
      PlatformError::unavailable("Video recording is not available on this platform yet."));
}

}  // namespace tarnix::platform
