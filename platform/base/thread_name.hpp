#pragma once
#include <string_view>

namespace tarnix::platform {

// The system limits a thread name to 15 bytes; the code keeps the full names
// ("tarnix-notify-scheduler") and cuts them only here, at a UTF-8 boundary.
std::string_view os_thread_name(std::string_view full_name);

// Names the calling thread; a failure is ignored (the name is only a debugging aid).
void set_current_thread_name(std::string_view full_name);

}  // namespace tarnix::platform
