#pragma once
// The navigation guard of every window: pages stay on the application's origin.

#include <string_view>

namespace tarnix::desktop {

// True only for "tarnixleaf://localhost/..." (scheme and host compared in ASCII
// lower case; port, path, query and fragment ignored). Every other URL is
// refused, the http(s) forms of the app host name included: on this build no
// page is served there, and "*.localhost" would reach a real loopback port.
bool allow_app_origin_navigation(std::string_view url);

}  // namespace tarnix::desktop
