#pragma once
// A reader of absolute URLs after the WHATWG URL rules, enough to judge links
// and relay addresses by scheme and host: ASCII tab and newline are removed,
// leading and trailing C0 controls and spaces are trimmed, the scheme is
// lower-cased, "\" counts as "/" in special URLs, hosts go through the URL
// host parser (IDNA to ASCII, IPv4 and IPv6 forms), dot segments leave
// hierarchical paths, and the result is serialised with unsafe bytes
// percent-encoded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::url {

struct ParsedUrl {
  std::string scheme;                   // lower case, without ":"
  bool has_authority = false;           // "//" followed
  std::string userinfo;                 // percent-encoded, without "@"
  std::string host;                     // lower case for special schemes; "[...]" for IPv6
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default
  std::string path;                     // percent-encoded
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialisation: the text a checked link is opened as.
  std::string href() const;
};

bool is_special_scheme(std::string_view scheme);

// None for a relative reference, a bad scheme, host or port.
std::optional<ParsedUrl> parse_absolute_url(std::string_view text);

}  // namespace tarnix::url
