#pragma once
// Camera recording into the open vault: the recorder's blocks are sealed
// into a new media object on the thread "tarnix-record-ingest" as they
// arrive; the page gets "recorded" or "record-discarded" at the end.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCameraNotOpen = "The camera is not open.";

// record_open: proves a vault is open, finishes an open session unkept and
// opens the camera.
std::expected<void, std::string> open_recording_session(const std::shared_ptr<Controller>& controller);
// record_start: from now on the recorded stream is sealed into a new object.
std::expected<void, std::string> start_camera_recording(const std::shared_ptr<Controller>& controller);
// record_stop: ends the session, keeping the recording or not. Never fails.
void stop_recording(Controller& controller, bool keep);

// "Recording 2024-03-07 09.05.02.mp4" for that local time.
std::string recording_title(std::chrono::system_clock::time_point now);

}  // namespace tarnix::desktop
