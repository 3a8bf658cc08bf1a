/*
 * Splits ws and wss URLs into the parts a connection needs and decides which redirect targets may
 * be followed. The redirect step resolves a Location against the current URL and sends the result
 * back through the same parser, so a redirected address meets the same rules as a first one. Both
 * report a refused address as an empty optional.
 */
#include "platform/net/ws_url.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace tarnix::platform {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<WsEndpoint> parse_ws_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  WsEndpoint endpoint;
  if (ascii_iequals(u.scheme(), "wss")) {
    endpoint.secure = true;
  } else if (!ascii_iequals(u.scheme(), "ws")) {
    return std::nullopt;
  }
  if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
  // Credentials in a relay address would be sent nowhere useful and may leak into logs.
  if (u.has_userinfo()) return std::nullopt;
  endpoint.host = u.host_address();
  // The name goes to C functions (resolver, SNI, certificate check) that stop at a zero byte.
  if (endpoint.host.find('\0') != std::string::npos) return std::nullopt;
  if (u.has_port()) {
    if (u.port().empty() || u.port_number() == 0) return std::nullopt;
    endpoint.port = u.port();
  } else {
    endpoint.port = endpoint.secure ? "443" : "80";
  }
  endpoint.host_header = u.encoded_host_and_port();
  endpoint.target = u.encoded_target();
  if (endpoint.target.empty() || endpoint.target.front() != '/') endpoint.target.insert(0, "/");
  return endpoint;
}

bool is_loopback_host(std::string_view host) {
  if (ascii_iequals(host, "localhost")) return true;
  // With an error code, a name that is no IP literal gives false without an exception; nothing is
  // resolved.
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

std::optional<std::string> follow_ws_redirect(std::string_view current_url, std::string_view location) {
  auto base = boost::urls::parse_uri(current_url);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!base || !ref || location.empty()) return std::nullopt;
  boost::urls::url next;
  if (!boost::urls::resolve(*base, *ref, next)) return std::nullopt;
  if (ascii_iequals(next.scheme(), "https")) {
    next.set_scheme("wss");
  } else if (ascii_iequals(next.scheme(), "http")) {
    next.set_scheme("ws");
  }
  next.remove_fragment();
  std::string text(next.buffer());
  auto endpoint = parse_ws_url(text);
  if (!endpoint) return std::nullopt;
  if (!endpoint->secure && !is_loopback_host(endpoint->host)) return std::nullopt;
  return text;
}

}  // namespace tarnix::platform
