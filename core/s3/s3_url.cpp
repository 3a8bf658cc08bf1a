#include "core/s3/s3_url.hpp"

#include <boost/url/parse.hpp>

namespace tarnix {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

}  // namespace

std::optional<boost::urls::url> parse_web_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  url.set_scheme(ascii_lower(url.scheme()));
  if (url.has_authority()) {
    if (url.host_type() == boost::urls::host_type::name)
      url.set_encoded_host(ascii_lower(url.encoded_host()));
    const auto standard = default_port(url.scheme());
    if (url.has_port() && (url.port().empty() || (standard && url.port_number() == *standard)))
      url.remove_port();
    if (standard && url.encoded_path().empty()) url.set_encoded_path("/");
  }
  return url;
}

std::optional<std::uint16_t> non_default_port(boost::urls::url_view url) {
  if (!url.has_port() || url.port().empty()) return std::nullopt;
  const auto standard = default_port(url.scheme());
  if (standard && url.port_number() == *standard) return std::nullopt;
  return url.port_number();
}

}  // namespace tarnix
