#pragma once
// The content of "preferences.json" in the data folder.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/json/read_error.hpp"

namespace tarnix::desktop {

struct DesktopPrefs {
  bool show_video_previews = false;  // "showVideoPreviews"; absent reads as false

  friend bool operator==(const DesktopPrefs&, const DesktopPrefs&) = default;
};

// The whole input as one DesktopPrefs followed only by white space. Object
// form, or an array of at most one element (an empty array is the default).
std::expected<DesktopPrefs, json::ReadError> parse_desktop_prefs_json(std::span<const std::uint8_t> bytes);

// The flag the file's content stands for: false when it does not read (the
// reading error is dropped, as for a missing file).
bool show_video_previews_from_prefs(std::span<const std::uint8_t> bytes);

// {"showVideoPreviews":true|false}
void write_desktop_prefs_json(const DesktopPrefs& prefs, std::string& out);

}  // namespace tarnix::desktop
