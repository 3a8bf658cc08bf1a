/*
 * Accepts an absolute path unchanged or reduces a file URL to its decoded path, refusing anything
 * else with an error text.
 */
#include "desktop/dialogs/file_location.hpp"

#include "core/util/ascii_text.hpp"

namespace tarnix::desktop {

std::expected<std::filesystem::path, std::string> local_path_from_location(std::string_view location) {
  if (location.empty()) return std::unexpected("the location is empty");
  if (location.find('\0') != std::string_view::npos) return std::unexpected("the location holds a NUL byte");
  if (location.front() == '/') return std::filesystem::path(std::string(location));

  std::size_t colon = location.find(':');
  if (colon == std::string_view::npos)
    return std::unexpected("the location is neither an absolute path nor a URL");
  if (ascii_lower(location.substr(0, colon)) != "file") {
    return std::unexpected("the URL scheme is not \"file\"");
  }
  std::string_view rest = location.substr(colon + 1);
  // Cut before decoding, so an encoded %3F or %23 stays part of the file name.
  if (std::size_t end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
  if (!rest.starts_with("//")) return std::unexpected("the file URL has no host part");
  rest.remove_prefix(2);
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && ascii_lower(host) != "localhost") {
    return std::unexpected("the file URL names another host");
  }
  if (slash == std::string_view::npos) return std::unexpected("the file URL has no path");
  std::string path = percent_decode_bytes(rest.substr(slash));
  // Checked again because %00 passes the first test and becomes a NUL only on decoding.
  if (path.find('\0') != std::string::npos) return std::unexpected("the file URL path holds a NUL byte");
  return std::filesystem::path(std::move(path));
}

}  // namespace tarnix::desktop
