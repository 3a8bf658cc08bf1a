/*
 * Turns a method, an id text and a Range text into a finished response, with no state kept between
 * requests. The checks run in a fixed order: method, id, range, the read itself, the byte count
 * and the mime text. The first one that fails decides the status of an empty response, and a
 * request that passes them all gets 206. The origin is written into the headers as given, so it is
 * expected to have gone through kept_media_origin first.
 */
#include "core/media/media_request.hpp"

#include <charconv>

#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

// A decimal number with at most one leading "+", after trimming.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  text = unicode::trim_white_space(text);
  // One sign is dropped and what follows must be digits: "+5" gives 5, while "++5", "+ 5" and "+"
  // give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number above 18446744073709551615 is reported as out of range and gives none, not a wrapped
  // value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Io leaves the switch and shares 502 with any value not listed.
int status_of(MediaErrorKind kind) {
  switch (kind) {
    case MediaErrorKind::Locked:
      return 403;
    case MediaErrorKind::NotOnDevice:
      return 404;
    case MediaErrorKind::InvalidRange:
      return 416;
    case MediaErrorKind::Io:
      break;
  }
  return 502;
}

}  // namespace

// No result means an invalid range, while a result without an end means up to the last byte. For "
// bytes= 0 - 99 " the parts around the dash are " 0 " and "99", giving start 0 and end 99, which
// is 100 bytes.
std::optional<ByteRange> parse_byte_range(std::optional<std::string_view> text) {
  // Absent text differs from empty text, which lacks the unit and is invalid.
  if (!text) return ByteRange{};
  std::string_view rest = unicode::trim_white_space(*text);
  constexpr std::string_view kUnit = "bytes=";
  if (!rest.starts_with(kUnit)) return std::nullopt;
  rest.remove_prefix(kUnit.size());
  if (rest.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // In "bytes=-500" the part before the dash is empty, so a suffix range ends here with none.
  const auto start = parse_number(rest.substr(0, dash));
  if (!start) return std::nullopt;
  const std::string_view tail = unicode::trim_white_space(rest.substr(dash + 1));
  if (tail.empty()) return ByteRange{*start, std::nullopt};
  const auto end = parse_number(tail);
  // Equal ends are valid: "bytes=5-5" asks for one byte. A second dash stays in the tail and fails
  // as a number.
  if (!end || *end < *start) return std::nullopt;
  return ByteRange{*start, *end};
}

// Line breaks and other control characters fail, so text that passes cannot end a header line
// early. Empty text passes.
bool is_header_text(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> kept_media_origin(std::optional<std::string_view> origin,
                                             const std::vector<std::string>& allowed) {
  // The match is on exact text: other letter case or a trailing slash gives none.
  if (!origin || !is_header_text(*origin)) return std::nullopt;
  for (const std::string& candidate : allowed)
    if (*origin == candidate) return candidate;
  return std::nullopt;
}

MediaResponse media_empty_response(int status, const std::optional<std::string>& origin) {
  MediaResponse response;
  response.status = status;
  response.headers.emplace_back("cache-control", "no-store");
  if (origin) {
    response.headers.emplace_back("access-control-allow-origin", *origin);
    response.headers.emplace_back("access-control-allow-headers", "Range");
    response.headers.emplace_back("access-control-allow-methods", "GET, HEAD, OPTIONS");
  }
  return response;
}

std::string_view media_id_text_of_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

MediaResponse serve_media_request(const VideoRangeReader& read, std::string_view method,
                                  std::string_view id_text, std::optional<std::string_view> range_text,
                                  const std::optional<std::string>& origin) {
  // Answered before the id is looked at, so a preflight gets 204 even for an id that does not
  // parse.
  if (method == "OPTIONS") return media_empty_response(204, origin);
  if (method != "GET" && method != "HEAD") return media_empty_response(405, origin);
  const auto id = parse_media_id(id_text);
  if (!id) return media_empty_response(404, origin);
  // A value that is not header text counts as no Range header.
  if (range_text && !is_header_text(*range_text)) range_text.reset();
  const auto range = parse_byte_range(range_text);
  if (!range) return media_empty_response(416, origin);
  auto video = read(*id, range->start, range->end);
  if (!video) return media_empty_response(status_of(video.error().kind), origin);
  // An empty video has no byte to describe in a content range.
  const std::uint64_t count = video->slices.empty() ? video->bytes.size() : secure_slices_size(video->slices);
  // This must come before the content range is built, where first + count - 1 would wrap for first
  // 0 and count 0.
  if (count == 0) return media_empty_response(416, origin);
  // The mime text becomes a header value below. This answer leaves out the origin headers even
  // when an origin was given.
  if (!is_header_text(video->mime)) return media_empty_response(500, std::nullopt);

  MediaResponse response;
  response.status = 206;
  response.headers.emplace_back("content-type", video->mime == "video/quicktime" ? "video/mp4" : video->mime);
  response.headers.emplace_back("accept-ranges", "bytes");
  // Both ends are inclusive: first 100, count 50 and total 1000 give "bytes 100-149/1000".
  response.headers.emplace_back("content-range", "bytes " + std::to_string(video->first) + "-" +
                                                     std::to_string(video->first + count - 1) + "/" +
                                                     std::to_string(video->total));
  // HEAD gets the same length as GET, though its body stays empty.
  response.headers.emplace_back("content-length", std::to_string(count));
  response.headers.emplace_back("cache-control", "no-store");
  if (origin) response.headers.emplace_back("access-control-allow-origin", *origin);
  if (method == "GET") {  // moved, so only one copy to wipe
    response.body = std::move(video->bytes);
    response.slices = std::move(video->slices);
  }
  return response;
}

}  // namespace tarnix
