#pragma once
// Answers one request of the page's video element for a stored video: the
// method, the media id taken from the path, the Range header and the origin
// the request may be answered to. Always 206 with a byte range; never 200.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/media/video_range.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

struct MediaResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in order
  SecureBytes body;
  // The body instead, when the reader gave the range in slices.
  SecureSlices slices;
};

struct ByteRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;  // inclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// No text: the whole video from 0. Otherwise one "bytes=start-[end]" range
// (trimmed, spaces around the numbers allowed, a single "+" allowed); suffix
// ranges, lists and reversed ranges are invalid (none).
std::optional<ByteRange> parse_byte_range(std::optional<std::string_view> text);

// Only visible ASCII and tab.
bool is_header_text(std::string_view text);

// The request's Origin header when it is valid header text and exactly one of
// `allowed`; none otherwise.
std::optional<std::string> kept_media_origin(std::optional<std::string_view> origin,
                                             const std::vector<std::string>& allowed);

MediaResponse media_empty_response(int status, const std::optional<std::string>& origin);

MediaResponse serve_media_request(const VideoRangeReader& read, std::string_view method,
                                  std::string_view id_text, std::optional<std::string_view> range_text,
                                  const std::optional<std::string>& origin);

// The id text of a request path: every leading "/" removed.
std::string_view media_id_text_of_path(std::string_view path);

}  // namespace tarnix
