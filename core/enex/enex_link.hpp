#pragma once
// The link policy of imported notes.

#include <string_view>

namespace tarnix {

// True when `text` parses as an absolute URL under the WHATWG URL rules (no
// base URL) and its scheme is "http", "https", "mailto" or "tel". Only the
// decision is used: callers write the text as given, escaped.
bool is_allowed_enex_link(std::string_view text);

}  // namespace tarnix
