#include "core/sync/attachment_scan.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/sync/object_id.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kBase64Marker = ";base64,";

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

// What a byte is to the scans, looked up instead of compared several times
// over (data URLs run to hundreds of kilobytes).
enum UrlHeadByte : std::uint8_t { kHeadByte = 0, kHeadStop = 1, kHeadNonAscii = 2 };
constexpr std::array<std::uint8_t, 256> kUrlHeadBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0x80; c < 256; ++c) table[c] = kHeadNonAscii;
  // Quotes, "<", ">" and the ASCII White_Space characters (tab to carriage return, space).
  for (const char c : {'"', '\'', '<', '>', ' ', '\t', '\n', '\v', '\f', '\r'})
    table[static_cast<unsigned char>(c)] = kHeadStop;
  return table;
}();
constexpr std::array<bool, 256> kBase64Bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=';
  return table;
}();

bool is_base64_char(char c) {
  return kBase64Bytes[static_cast<unsigned char>(c)];
}

// Length of the run of characters allowed in a data URL's head, from `at`.
std::size_t url_run_end(std::string_view body, std::size_t at) {
  while (at < body.size()) {
    const std::uint8_t kind = kUrlHeadBytes[static_cast<unsigned char>(body[at])];
    if (kind == kHeadByte) {
      ++at;
      continue;
    }
    if (kind == kHeadStop) break;
    std::size_t length = 1;
    if (unicode::white_space_at(body, at, length)) break;
    at += length;
  }
  return at;
}

// window.rfind(kBase64Marker), looking only where a ';' stands (a search for
// the whole marker compares at every byte of a long URL).
std::size_t last_base64_marker(std::string_view window) {
  if (window.size() < kBase64Marker.size()) return std::string_view::npos;
  std::size_t last = window.size() - kBase64Marker.size();
  for (;;) {
    const void* found = memrchr(window.data(), ';', last + 1);
    if (found == nullptr) return std::string_view::npos;
    const auto semicolon = static_cast<std::size_t>(static_cast<const char*>(found) - window.data());
    if (window.substr(semicolon, kBase64Marker.size()) == kBase64Marker) return semicolon;
    if (semicolon == 0) return std::string_view::npos;
    last = semicolon - 1;
  }
}

// The data URL starting at `url` (just after "data:"), or none. The greedy
// head takes the whole run, so the marker is the rightmost one in the run
// that is followed by at least one base64 character.
std::optional<std::size_t> data_url_end(std::string_view body, std::size_t head) {
  const std::size_t run_end = url_run_end(body, head);
  std::size_t search_end = run_end;
  while (search_end >= head + kBase64Marker.size()) {
    const std::string_view window = body.substr(head, search_end - head);
    const std::size_t marker = last_base64_marker(window);
    if (marker == std::string_view::npos) return std::nullopt;
    const std::size_t digits = head + marker + kBase64Marker.size();
    if (digits < body.size() && is_base64_char(body[digits])) {
      std::size_t end = digits;
      while (end < body.size() && is_base64_char(body[end])) ++end;
      return end;
    }
    // Marker not followed by a digit: try an earlier one.
    search_end = head + marker + kBase64Marker.size() - 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BodyMatch> find_inline_data_url(std::string_view body, std::size_t from) {
  std::size_t at = from;
  while (at < body.size()) {
    const std::size_t eq = body.find('=', at);
    if (eq == std::string_view::npos || eq + 1 >= body.size()) return std::nullopt;
    at = eq + 1;
    if (!is_quote(body[eq + 1])) continue;
    const std::size_t value = eq + 2;
    if (body.substr(value, kDataPrefix.size()) != kDataPrefix) continue;
    const auto end = data_url_end(body, value + kDataPrefix.size());
    if (!end) continue;
    BodyMatch match;
    match.begin = eq;
    match.value_begin = value;
    match.value_end = *end;
    match.end = *end;
    match.quote_follows = *end < body.size() && is_quote(body[*end]);
    return match;
  }
  return std::nullopt;
}

std::optional<BodyMatch> find_blob_reference(std::string_view body, std::size_t from) {
  constexpr std::size_t kLength = 2 + kBlobReferencePrefix.size() + kObjectIdLength + 1;
  std::size_t at = from;
  while (at < body.size()) {
    const std::size_t eq = body.find('=', at);
    if (eq == std::string_view::npos || body.size() - eq < kLength) return std::nullopt;
    at = eq + 1;
    if (!is_quote(body[eq + 1])) continue;
    if (body.substr(eq + 2, kBlobReferencePrefix.size()) != kBlobReferencePrefix) continue;
    const std::size_t id = eq + 2 + kBlobReferencePrefix.size();
    if (!is_object_id(body.substr(id, kObjectIdLength))) continue;
    if (!is_quote(body[id + kObjectIdLength])) continue;
    return BodyMatch{eq, id + kObjectIdLength + 1, id, id + kObjectIdLength, true};
  }
  return std::nullopt;
}

}  // namespace tarnix
