#pragma once
// A small reader for the relay's URLs: scheme, host, port and path, with the
// normalisation of the WHATWG URL rules that these URLs need (lower-case
// scheme and host, the scheme's default port dropped, "/" as the empty path
// of a special scheme, dot segments removed). It is to be folded into the
// shared scheme/host URL reader of core/ once that exists.

#include <optional>
#include <string>
#include <string_view>

namespace tarnix::relay {

struct ParsedUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  bool has_password = false;
  std::string host;  // lower case; IPv6 in brackets; empty when there is none
  std::string port;  // empty for none or the scheme's default
  std::string path;
  std::optional<std::string> query;     // present even when empty ("?")
  std::optional<std::string> fragment;  // present even when empty ("#")
  std::string href;                     // the serialised URL
};

// None when the text is not an absolute URL. Refused here and accepted by a
// full WHATWG parser: special-scheme URLs without "//", non-ASCII hosts
// (no IDNA) and characters outside the URI syntax (no percent-encoding).
std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace tarnix::relay
