#pragma once
// Importing staged videos into the open vault's media store, with "ingest"
// events at most every 150 ms per file and a cancel flag checked after every
// read of the source.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/controller/controller.hpp"
#include "desktop/page_protocol/media_replies.hpp"

namespace tarnix::desktop {

inline constexpr std::chrono::milliseconds kIngestEventInterval{150};
inline constexpr std::string_view kVideoGone = "The video is no longer available.";
inline constexpr std::string_view kChooseVideo = "Choose an MP4, MOV, M4V, or WebM video.";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Paths that are no videos are skipped; the first failure ends the list.
std::expected<std::vector<MediaItem>, std::string> import_staged_videos(
    const std::shared_ptr<Controller>& controller, const std::vector<std::filesystem::path>& paths,
    std::uint64_t token, const CancelFlag& cancel);

// One video; asks the upload worker to run after a successful import.
std::expected<MediaItem, std::string> import_one_video(const std::shared_ptr<Controller>& controller,
                                                       const std::filesystem::path& path, std::uint64_t token,
                                                       const CancelFlag& cancel);

}  // namespace tarnix::desktop
