#pragma once
// Absolute web URLs for bucket requests: Boost.URL's RFC 3986 parser plus the
// few normalisations of the WHATWG URL Standard the requests rely on.

#include <optional>
#include <string_view>

#include <boost/url/url.hpp>

namespace tarnix {

// Parses an absolute URL with a scheme. The scheme and the host (ASCII
// letters) are lower-cased, a port equal to the scheme's default (80 for
// http, 443 for https) is dropped, and an http(s) URL with an empty path gets
// "/". None when the text is no absolute URL.
std::optional<boost::urls::url> parse_web_url(std::string_view text);

// The URL's port when it is not the default of its scheme, else none.
std::optional<std::uint16_t> non_default_port(boost::urls::url_view url);

}  // namespace tarnix
