#pragma once
// One camera preview frame for the pairing dialog: {"dataUrl": text}.

#include <string>

namespace tarnix::desktop {

struct CameraFrameEvent {
  std::string data_url;  // "dataUrl": the image as a data URL
};

void write_camera_frame_event_json(const CameraFrameEvent& frame, std::string& out);

}  // namespace tarnix::desktop
