/*
 * Rebuilds an absolute URL as normalised text and parses it a second time, so callers can compare
 * hosts and join paths without caring how the user wrote them. Both functions take a scheme's
 * standard port from one helper.
 */
#include "core/s3/s3_url.hpp"

#include <boost/url/parse.hpp>

#include "core/util/ascii_text.hpp"

namespace tarnix {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

}  // namespace

std::optional<boost::urls::url> parse_web_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& in = *parsed;
  // Rebuilt as text: the setters of the library may insert "/." segments.
  const std::string scheme = ascii_lower(in.scheme());
  std::string out = scheme + ":";
  const auto standard = default_port(scheme);
  if (in.has_authority()) {
    out += "//";
    if (in.has_userinfo()) out += std::string(in.encoded_userinfo()) + "@";
    out += in.host_type() == boost::urls::host_type::name ? ascii_lower(in.encoded_host())
                                                          : std::string(in.encoded_host());
    // An empty port, a colon with nothing after it, is dropped along with the standard one; other
    // schemes have no standard here, so a given port stays.
    if (in.has_port() && !in.port().empty() && !(standard && in.port_number() == *standard))
      out += ":" + std::string(in.port());
  }
  std::string path(in.encoded_path());
  // Other schemes keep an empty path as it is.
  if (path.empty() && standard && in.has_authority()) path = "/";
  out += path;
  if (in.has_query()) out += "?" + std::string(in.encoded_query());
  if (in.has_fragment()) out += "#" + std::string(in.encoded_fragment());
  auto rebuilt = boost::urls::parse_uri(out);
  if (!rebuilt) return std::nullopt;
  // The copy owns its characters; the parsed view points into `out`, which ends with this call.
  return boost::urls::url(*rebuilt);
}

std::optional<std::uint16_t> non_default_port(boost::urls::url_view url) {
  if (!url.has_port() || url.port().empty()) return std::nullopt;
  const auto standard = default_port(url.scheme());
  if (standard && url.port_number() == *standard) return std::nullopt;
  return url.port_number();
}

}  // namespace tarnix
