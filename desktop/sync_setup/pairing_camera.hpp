#pragma once
// Scanning a pairing QR code with a camera while the import dialog is open.
// The running scan sits in the controller's slot; frames, a detected pairing
// text and scanner errors go to the main window's dialog as events.
#include <expected>
#include <memory>
#include <string>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

// A previous scan is stopped first. A pairing text found while the scanner
// was still starting leaves no scan running.
std::expected<void, std::string> start_pairing_camera(const std::shared_ptr<Controller>& controller);

// Never fails; nothing happens without a running scan.
void stop_pairing_camera(Controller& controller);

// Whether the page may offer the camera: a scanner that can work is present
// and this is no self-test run. False on this build, which has no scanner.
bool pairing_camera_available(const Controller& controller);

}  // namespace tarnix::desktop
