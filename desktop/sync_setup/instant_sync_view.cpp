/*
 * Turns the stored relay text into the values the settings card shows: the text is parsed into one
 * of four kinds, and the kind decides which fields are filled.
 */
#include "desktop/sync_setup/instant_sync_view.hpp"

#include "core/relay/relay_setting.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"

namespace tarnix::desktop {

namespace {

// Removes a whole run of slashes, so "a//" becomes "a"; a text of slashes alone ends up empty.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

InstantSyncView build_instant_sync_view(Controller& controller, std::optional<std::string_view> stored) {
  const auto endpoints = built_in_relay_endpoints();
  const auto setting = parse_relay_setting(stored, endpoints);
  InstantSyncView view;
  switch (setting.kind) {
    case RelaySettingKind::Default:
      view.enabled = true;
      break;
    case RelaySettingKind::Off:
      break;
    case RelaySettingKind::Custom:
      view.enabled = true;
      view.custom_url = without_trailing_slashes(setting.url);
      break;
    // The rejected text stays as it was stored, trailing slashes included, so the user sees what
    // was refused beside the label.
    case RelaySettingKind::Invalid:
      view.custom_url = std::string(stored.value_or(""));
      view.invalid_url = std::string(kInvalidRelayUrlLabel);
      break;
  }
  view.default_url = std::string(endpoints.default_endpoint.value_or(""));
  view.status_text = instant_sync_status_text(controller);
  return view;
}

}  // namespace tarnix::desktop
