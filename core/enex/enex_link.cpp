/*
 * A text that does not parse is refused before its scheme is compared with the four names.
 */
#include "core/enex/enex_link.hpp"

#include "core/url/url_reader.hpp"

namespace tarnix {

bool is_allowed_enex_link(std::string_view text) {
  auto url = url::parse_absolute_url(text);
  if (!url) return false;
  return url->scheme == "http" || url->scheme == "https" || url->scheme == "mailto" || url->scheme == "tel";
}

}  // namespace tarnix
