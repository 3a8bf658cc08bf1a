// The Range header reader and the media request answers on untrusted text.
// A valid range never ends before it starts, and an answer always carries
// its no-store header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/media/media_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto range = parse_byte_range(text);
  if (range && range->end && *range->end < range->start) std::abort();

  // The same text as a path and as a Range value, over a 3-byte video.
  const VideoRangeReader reader =
      [](const MediaId&, std::uint64_t start,
         std::optional<std::uint64_t> end) -> std::expected<VideoRange, MediaError> {
    if (start >= 3) return std::unexpected(MediaError{MediaErrorKind::InvalidRange, {}});
    VideoRange video;
    for (std::uint64_t i = start; i <= std::min<std::uint64_t>(end.value_or(2), 2); ++i)
      video.bytes.push_back(1);
    video.mime = "video/mp4";
    video.first = start;
    video.total = 3;
    return video;
  };
  const auto response =
      serve_media_request(reader, "GET", "00112233445566778899aabbccddeeff", text, std::nullopt);
  if (response.headers.empty()) std::abort();
  if (response.status == 206 && (response.body.empty() || response.body.size() > 3)) std::abort();
  (void)serve_media_request(reader, "HEAD", media_id_text_of_path(text), std::nullopt, std::string("o"));
  return 0;
}
