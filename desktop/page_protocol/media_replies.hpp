#pragma once
// The results of the media commands as the page receives them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace tarnix::desktop {

enum class MediaAvailability : std::uint8_t { Uploading, Local, Remote, Waiting, Unavailable };

// "uploading", "local", "remote", "waiting", "unavailable".
std::string_view media_state_text(MediaAvailability state);

// One element of the reply of `media_status`.
struct MediaStatus {
  std::string id;                                      // "id": 32 lower-case hex digits
  MediaAvailability state = MediaAvailability::Local;  // "state"
  std::optional<double> progress;  // "progress": only with Uploading; left out when absent

  friend bool operator==(const MediaStatus&, const MediaStatus&) = default;
};

// One stored video.
struct MediaItem {
  std::string id;          // "id"
  std::string name;        // "name"
  std::string mime;        // "mime"
  std::uint64_t size = 0;  // "size"
};

// Files waiting under a staging token (reply of `media_pick_video` and
// `media_stage_clipboard`).
struct StagedMedia {
  std::uint64_t token = 0;         // "token"
  std::vector<std::string> names;  // "names", in staging order
};

// Reply of `media_pick_attachment`, tagged by "kind".
struct MediaPickNone {};
struct MediaPickVideo {
  std::uint64_t token = 0;
  std::string name;
  std::uint64_t size = 0;
};
struct MediaPickFile {
  std::uint64_t token = 0;
  std::string name;
  std::string mime;
  // "copy": a large picture's small copy as a data URL, for the page to show
  // in its place; written only when one was made.
  std::string copy = {};
};
using MediaPickResult = std::variant<MediaPickNone, MediaPickVideo, MediaPickFile>;

// Each appends compact JSON text.
void media_status_to_text(const MediaStatus& status, std::string& out);
void encode_media_status_list(std::span<const MediaStatus> statuses, std::string& out);
void media_item_to_text(const MediaItem& item, std::string& out);
void encode_media_item_list(std::span<const MediaItem> items, std::string& out);
// The value form (member "info" of the "recorded" media event).
json::Value media_item_to_value(const MediaItem& item);
// The literal null when nothing was staged.
void staged_media_to_text(const std::optional<StagedMedia>& staged, std::string& out);
void encode_media_pick_result(const MediaPickResult& result, std::string& out);

}  // namespace tarnix::desktop
