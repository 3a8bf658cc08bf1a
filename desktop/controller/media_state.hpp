#pragma once
// The controller's media state, as far as the shell uses it: files staged for
// the page under a token, the running ingest jobs with their cancel flags, and
// the videos being played. The page never sees a path, only a token.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/media/media_id.hpp"
#include "core/util/guarded.hpp"

namespace tarnix::desktop {

class MediaState {
 public:
  // Drops every list staged before and keeps this one; the new token.
  std::uint64_t stage_media_files(std::vector<std::filesystem::path> paths);
  // Removes and returns the list of the token; none when it is not held.
  std::optional<std::vector<std::filesystem::path>> take_staged_media(std::uint64_t token);

  std::pair<std::uint64_t, std::shared_ptr<std::atomic<bool>>> register_ingest_job();
  void unregister_ingest_job(std::uint64_t job);
  // Sets the cancel flag of every registered job.
  void cancel_media_ingests();

  void set_media_playing(const MediaId& id, bool playing);
  bool is_media_playing(const MediaId& id);

  // At lock and vault switch: staged lists dropped, jobs cancelled, nothing playing.
  void reset_media_state();

 private:
  // Tokens and job ids come from this one counter; the first value is 1.
  std::atomic<std::uint64_t> next_id_{0};
  Guarded<std::unordered_map<std::uint64_t, std::vector<std::filesystem::path>>> staged_;
  Guarded<std::unordered_map<std::uint64_t, std::shared_ptr<std::atomic<bool>>>> ingest_jobs_;
  Guarded<std::set<MediaId>> playing_;
};

// The MIME type of a video file from its extension and its first bytes:
// "video/webm", "video/mp4", "video/quicktime", or none (also when unreadable).
std::optional<std::string> video_mime_for_path(const std::filesystem::path& path);
// Copies of the paths that name videos, in order.
std::vector<std::filesystem::path> collect_video_paths(const std::vector<std::filesystem::path>& paths);
// The file name of each path as text (invalid UTF-8 replaced); paths without one are skipped.
std::vector<std::string> collect_file_names(const std::vector<std::filesystem::path>& paths);
// The file name of one path as text, none when the path has no file name.
std::optional<std::string> display_file_name(const std::filesystem::path& path);

}  // namespace tarnix::desktop
