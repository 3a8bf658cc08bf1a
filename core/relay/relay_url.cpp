/*
 * Turns the text of an absolute URL into normalised parts and one serialised `href`. parse_url
 * lets Boost.URL split the text, removes dot segments, then lower-cases scheme and host and
 * settles the port before it joins the parts again. The scheme is stored first because the port
 * and path rules look it up. Text that fails a check gives nullopt, never a partly filled result.
 */
#include "core/relay/relay_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace tarnix::relay {
namespace {

// Changes only A to Z and leaves other bytes alone, so the result doesn't depend on the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "ws" || scheme == "http") return "80";
  if (scheme == "wss" || scheme == "https") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

bool is_special(std::string_view scheme) {
  return scheme == "ws" || scheme == "wss" || scheme == "http" || scheme == "https" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  url.normalize_path();

  ParsedUrl out;
  out.scheme = lower_ascii(url.scheme());
  if (url.has_authority()) {
    out.username = url.encoded_user();
    out.has_password = url.has_password();
    out.host = lower_ascii(url.encoded_host_address());
    if (url.host_type() == boost::urls::host_type::ipv6) out.host = "[" + out.host + "]";
    out.port = url.port();
    // Zeros in front don't count toward the five-digit limit, which keeps the number small enough
    // for std::stoul. "0000443" has three digits that count and passes; "123456" has six and is
    // refused.
    if (out.port.size() > 5 && out.port.find_first_not_of('0') != std::string::npos &&
        out.port.size() - out.port.find_first_not_of('0') > 5) {
      return std::nullopt;
    }
    if (out.port == default_port(out.scheme)) out.port.clear();
    // A port written with leading zeros names the same port.
    while (out.port.size() > 1 && out.port.front() == '0') out.port.erase(0, 1);
    if (!out.port.empty() && std::stoul(out.port) > 65535) return std::nullopt;
    // Compared again now that the zeros are gone: "0443" under wss becomes "443" only in the loop
    // above.
    if (out.port == default_port(out.scheme)) out.port.clear();
  } else if (is_special(out.scheme)) {
    return std::nullopt;
  }
  out.path = url.encoded_path();
  // After an authority the path is empty or starts with "/" (the parser lets
  // some malformed ports run into the path).
  if (url.has_authority() && !out.path.empty() && out.path.front() != '/') return std::nullopt;
  for (char c : out.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (out.path.empty() && is_special(out.scheme)) out.path = "/";
  if (url.has_query()) out.query = std::string(url.encoded_query());
  if (url.has_fragment()) out.fragment = std::string(url.encoded_fragment());

  out.href = out.scheme + ":";
  if (url.has_authority()) {
    out.href += "//";
    // With a password but no user name, ":" and "@" are still written. The password itself goes
    // only into `href`.
    if (!out.username.empty() || out.has_password) {
      out.href += out.username;
      if (out.has_password) out.href += ":" + std::string(url.encoded_password());
      out.href += "@";
    }
    out.href += out.host;
    if (!out.port.empty()) out.href += ":" + out.port;
  }
  out.href += out.path;
  if (out.query) out.href += "?" + *out.query;
  if (out.fragment) out.href += "#" + *out.fragment;
  return out;
}

}  // namespace tarnix::relay
