/*
 * Judges links and window addresses on their parsed scheme and host rather than on their text, and
 * takes the bytes out of data URLs, which it splits by hand at the first comma. Attachment names
 * are cut down to a single path component.
 */
#include "core/url/link_policy.hpp"

#include "core/json/base64.hpp"
#include "core/util/ascii_text.hpp"

namespace tarnix::url {

std::expected<std::string, std::string> check_link_url(std::string_view text) {
  auto parsed = parse_absolute_url(text);
  if (!parsed) return std::unexpected(std::string(kInvalidUrl));
  if (!is_web_link_scheme(*parsed)) return std::unexpected(std::string(kBlockedScheme));
  return parsed->href();
}

bool is_web_link_scheme(const ParsedUrl& url) {
  return url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto";
}

bool is_app_host_url(const ParsedUrl& url) {
  return url.scheme == kAppScheme && url.has_authority && url.userinfo.empty() &&
         ascii_lower(url.host) == kAppHost;
}

bool is_app_host_url(std::string_view text) {
  auto parsed = parse_absolute_url(text);
  return parsed && is_app_host_url(*parsed);
}

std::optional<std::vector<std::uint8_t>> decode_data_url(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  if (lowered.size() < 5 || !lowered.starts_with("data:")) return std::nullopt;
  const auto comma = lowered.find(',');
  if (comma == std::string::npos) return std::nullopt;
  // Only the header is read from the lowered copy; the data comes from the original text, since
  // Base64 tells upper from lower case.
  std::string_view header(lowered.data(), comma);
  std::string_view data = text.substr(comma + 1);
  if (header.size() >= 7 && header.ends_with(";base64")) {
    std::string compact;
    compact.reserve(data.size());
    for (char c : data) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact.push_back(c);
    }
    auto bytes = json::decode_base64_strict(compact);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  if (header.size() >= 11 && header.starts_with("data:image/")) {
    const std::string bytes = percent_decode_bytes(data);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  return std::nullopt;
}

std::string attachment_file_name(std::string_view name) {
  // Trailing separators do not end a name: "a/b/" names "b".
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  auto cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  // A dot name would point at a directory, so "a/.." gives "attachment" and not "..".
  if (last.empty() || last == "." || last == "..") return "attachment";
  return std::string(last);
}

}  // namespace tarnix::url
