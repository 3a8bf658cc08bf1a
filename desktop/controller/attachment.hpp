#pragma once
// The read step of exporting an attachment from the editor.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kWindowClosing = "Window is closing.";
inline constexpr std::string_view kCouldNotReadAttachment = "Could not read attachment";

struct AttachmentBytes {
  std::string file_name;
  std::vector<std::uint8_t> bytes;
};

// Refused while a close or lock is under way, before the URL is looked at.
std::expected<AttachmentBytes, std::string> read_attachment(Controller& controller, std::string_view name,
                                                            std::string_view url);

}  // namespace tarnix::desktop
