/*
 * Hands the window guard's decision to the core link rule, after checking at compile time that
 * both use one scheme.
 */
#include "desktop/app/navigation.hpp"

#include "core/url/link_policy.hpp"
#include "desktop/app/app_context.hpp"

namespace tarnix::desktop {

static_assert(kAssetScheme == url::kAppScheme, "the navigation rule names the asset scheme");

bool allow_app_origin_navigation(std::string_view url) {
  return url::is_app_host_url(url);
}

}  // namespace tarnix::desktop
