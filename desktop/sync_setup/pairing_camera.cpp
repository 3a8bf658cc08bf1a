/*
 * Runs one camera scan at a time and forwards its events to the dialog. The scanner's callbacks
 * may fire before the start call has returned, so a shared flag and the controller's slot together
 * decide who stops the scan.
 */
#include "desktop/sync_setup/pairing_camera.hpp"

#include <atomic>

#include "core/json/base64.hpp"
#include "core/pairing/pairing_text.hpp"
#include "core/vault/unicode_text.hpp"
#include "platform/base/unsupported.hpp"

namespace tarnix::desktop {

void stop_pairing_camera(Controller& controller) {
  controller.stop_pairing_camera();
}

bool pairing_camera_available(const Controller& controller) {
  const auto& camera = controller.services().camera;
  if (!camera || controller.services().self_test) return false;
  // A placeholder scanner may be installed where no camera support exists, so a non-null pointer
  // alone does not prove that scanning works.
  return dynamic_cast<const platform::UnsupportedQrCameraScanner*>(camera.get()) == nullptr;
}

std::expected<void, std::string> start_pairing_camera(const std::shared_ptr<Controller>& controller) {
  stop_pairing_camera(*controller);
  const auto& camera = controller->services().camera;
  if (!camera)
    return std::unexpected(platform::display_platform_error(
        platform::PlatformError::unsupported("Camera QR scanning is not implemented on this platform yet.")));
  auto found = std::make_shared<std::atomic<bool>>(false);
  auto port = controller->services().dialogs;
  // The callbacks hold the controller weakly, so a running scan doesn't keep it alive.
  std::weak_ptr<Controller> weak = controller;
  platform::QrScanCallbacks callbacks;
  callbacks.on_text = [port, found, weak](std::string text) {
    const auto trimmed = unicode::trim_white_space(text);
    if (!is_pairing_payload(trimmed)) return;
    std::string owned(trimmed);
    // The flag is set before the stop. If the scan isn't in the slot yet, that stop can't reach
    // it, and the start code below sees the flag instead.
    found->store(true);
    if (port) port->send_camera_detected(std::move(owned));
    if (auto strong = weak.lock()) stop_pairing_camera(*strong);
  };
  callbacks.on_error = [port](std::string message) {
    if (port) port->send_camera_error(std::move(message));
  };
  callbacks.on_preview_frame = [port](std::vector<std::uint8_t> jpeg) {
    if (!port) return;
    CameraFrameEvent frame;
    frame.data_url = "data:image/jpeg;base64,";
    json::append_base64(frame.data_url, jpeg);
    port->send_camera_frame(std::move(frame));
  };
  auto started = camera->start_qr_camera_scan(std::move(callbacks));
  if (!started) return std::unexpected(platform::display_platform_error(started.error()));
  std::shared_ptr<platform::QrScanHandle> replaced;
  bool stop_new = false;
  {
    auto slot = controller->pairing_camera_scan().lock();
    if (found->load()) {
      stop_new = true;
    } else {
      replaced = std::move(*slot);
      *slot = *started;
    }
  }
  // Both stops run after the slot's lock is released, so a scanner that calls back while stopping
  // doesn't meet a held lock.
  if (stop_new) (*started)->stop_qr_scan();
  if (replaced) replaced->stop_qr_scan();
  return {};
}

}  // namespace tarnix::desktop
