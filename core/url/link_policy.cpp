#include "core/url/link_policy.hpp"

#include "core/json/base64.hpp"

namespace tarnix::url {

namespace {
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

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
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '%' && i + 2 < data.size() && hex_value(data[i + 1]) >= 0 &&
          hex_value(data[i + 2]) >= 0) {
        bytes.push_back(static_cast<std::uint8_t>(hex_value(data[i + 1]) * 16 + hex_value(data[i + 2])));
        i += 2;
      } else {
        bytes.push_back(static_cast<std::uint8_t>(data[i]));
      }
    }
    return bytes;
  }
  return std::nullopt;
}

std::string attachment_file_name(std::string_view name) {
  // Trailing separators do not end a name: "a/b/" names "b".
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  auto cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return "attachment";
  return std::string(last);
}

}  // namespace tarnix::url
