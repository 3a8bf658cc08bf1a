#include "desktop/app/navigation.hpp"

#include <boost/url/parse.hpp>
#include <string>

#include "desktop/app/app_context.hpp"

namespace tarnix::desktop {

namespace {
std::string ascii_lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}
}  // namespace

bool allow_app_origin_navigation(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  std::string scheme = ascii_lower(parsed->scheme());
  std::string host = parsed->has_authority() ? ascii_lower(parsed->encoded_host()) : std::string();
  return scheme == kAssetScheme && host == "localhost";
}

}  // namespace tarnix::desktop
