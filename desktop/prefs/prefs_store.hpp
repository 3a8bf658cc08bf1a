#pragma once
// "preferences.json" in the data folder: read with a size cap, written through
// the platform's atomic writer.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/atomic_writer.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kPrefsFileName = "preferences.json";
// The file holds one flag; anything larger is not a preferences file and is
// not read (it stands for the default).
inline constexpr std::size_t kPrefsFileMaxBytes = 64 * 1024;

// The "showVideoPreviews" flag of the data folder's preferences file; false
// when the file is missing, unreadable, too large or does not read.
bool load_desktop_prefs(const std::filesystem::path& data_folder);

// Replaces the file atomically with {"showVideoPreviews":<flag>}; the data
// folder is not created. The error is
// the text the user is shown: that of the failing platform operation.
std::expected<void, std::string> save_desktop_prefs(bool show_video_previews,
                                                    const std::filesystem::path& data_folder,
                                                    platform::AtomicWriter& writer);

}  // namespace tarnix::desktop
