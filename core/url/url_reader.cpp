/*
 * Reads absolute URL text into its parts and writes them back as one normal form. After clean-up
 * and the scheme, the text is cut from both sides: the fragment and query come off the end, the
 * authority off the front, and what is left is the path. Whether the scheme is special decides how
 * slashes, the host and an empty path are treated, so it is settled first. Parts are stored
 * already escaped, which lets href join them without further work.
 */
#include "core/url/url_reader.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "core/url/url_host.hpp"
#include "core/util/ascii_text.hpp"

namespace tarnix::url {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// None for "file" and for schemes outside this list, so a port given with those is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Percent-encodes controls, space, non-ASCII bytes and the extra characters given.
void append_encoded(std::string& out, std::string_view text, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || extra.find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

std::string lower_text(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(lower(c));
  return out;
}
// Escaped dots count as dots, in either case of the hex digit, so "%2E" cannot carry a dot segment
// past the path clean-up.
bool is_single_dot(std::string_view s) {
  const auto l = lower_text(s);
  return l == "." || l == "%2e";
}
bool is_double_dot(std::string_view s) {
  const auto l = lower_text(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A hierarchical path after percent-encoding: "." segments dropped, ".."
// segments remove the one before; a path ending in either ends in "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // The empty segment is written as a closing slash, so "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto segment : segments) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial = {"http", "https", "ws", "wss", "ftp", "file"};
  for (auto s : kSpecial) {
    if (s == scheme) return true;
  }
  return false;
}

std::optional<ParsedUrl> parse_absolute_url(std::string_view raw) {
  // Trim C0 controls and spaces at both ends, then drop every tab and newline.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view rest(input);

  // Scheme.
  if (rest.empty() || !is_alpha(rest.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_ascii_digit(rest[colon]) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  if (colon == rest.size() || rest[colon] != ':') return std::nullopt;
  ParsedUrl url;
  for (char c : rest.substr(0, colon)) url.scheme.push_back(lower(c));
  rest.remove_prefix(colon + 1);
  const bool special = is_special_scheme(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // Fragment and query come off the end first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // Cutting at '#' before looking for '?' leaves a '?' inside the fragment where it is. A
    // present but empty fragment differs from none: href writes the '#' back.
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(hash + 1), "\"<>`");
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query.emplace();
    append_encoded(*url.query, rest.substr(q + 1), special ? "\"#<>'" : "\"#<>");
    rest = rest.substr(0, q);
  }

  // Authority: special schemes take it after any run of slashes; others only after "//".
  const bool slashes = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    url.has_authority = true;
  } else if (slashes) {
    rest.remove_prefix(2);
    url.has_authority = true;
  }
  if (url.has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last '@' ends the user info, and earlier ones are escaped: "a@b@host" has the user info
    // "a%40b" and the host "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      append_encoded(url.userinfo, authority.substr(0, at), "\"#<>?`{}/;=@[\\]^|");
      authority.remove_prefix(at + 1);
    }
    std::string_view host_text = authority;
    std::size_t port_colon = std::string_view::npos;
    // A bracketed host has colons of its own, so a port is looked for only right after the "]".
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return std::nullopt;
        port_colon = close + 1;
      }
    } else {
      port_colon = authority.rfind(':');
    }
    if (port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      std::string_view port_text = authority.substr(port_colon + 1);
      if (!port_text.empty()) {
        unsigned value = 0;
        for (char c : port_text) {
          if (!is_ascii_digit(c)) return std::nullopt;
          value = value * 10 + static_cast<unsigned>(c - '0');
          // Checking after each digit keeps the value small, so a long run of digits cannot
          // overflow it.
          if (value > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
      }
    }
    if (url.scheme == "file" && (host_text.empty() || host_text == "localhost")) {
      url.host.clear();
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return std::nullopt;
      url.host = std::move(*host);
    }
  }

  // Path: in special URLs every "\" is a "/".
  std::string path;
  for (char c : rest) path.push_back(special && c == '\\' ? '/' : c);
  // The rest are opaque paths such as "mailto:a@b", where slashes and dots have no structure and
  // dot segments stay.
  const bool hierarchical = url.has_authority || special || (!path.empty() && path.front() == '/');
  if (hierarchical) {
    std::string encoded;
    append_encoded(encoded, path, "\"#<>?`{}");
    url.path = (special || !encoded.empty()) ? remove_dot_segments(encoded) : std::string();
  } else {
    append_encoded(url.path, path, "\"#<>?`");
  }
  return url;
}

std::string ParsedUrl::href() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without "/." in front the first segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace tarnix::url
