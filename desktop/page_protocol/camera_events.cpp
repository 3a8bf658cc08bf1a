/*
 * Writes one camera frame into the caller's string as a JSON object with a single string member.
 */
#include "desktop/page_protocol/camera_events.hpp"

#include "core/json/writer.hpp"

namespace tarnix::desktop {

void write_camera_frame_event_json(const CameraFrameEvent& frame, std::string& out) {
  json::TextWriter(out).begin_object().key("dataUrl").string(frame.data_url).end_object();
}

}  // namespace tarnix::desktop
