#pragma once
// Writes a stored video out as a plain file: the plaintext goes to a partial
// file beside the target and is moved over the target only when every byte
// of the video was written and flushed. Any failure removes the partial file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/media/video_range.hpp"

namespace tarnix {

inline constexpr std::string_view kExportPartialExtension = "tarnix-export-partial";

// The target with its extension replaced by "tarnix-export-partial" (appended
// when the final component has none, or only a leading dot).
std::filesystem::path media_export_partial_path(const std::filesystem::path& target);

// The final component of a stored name ("/" and "\" both separate), or
// "Video.mp4" when it is empty.
std::string media_export_default_name(std::string_view stored_name);

// Fails with a text for the user ("Could not save the video: " and the cause).
std::expected<void, std::string> export_video_to_path(const VideoRangeReader& read, const MediaId& id,
                                                      const std::filesystem::path& target);

}  // namespace tarnix
