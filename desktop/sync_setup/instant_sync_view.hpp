#pragma once
// The instant-sync card of the settings window and the sync overview: the
// stored relay choice as the page shows it, with the current status line.
#include <optional>
#include <string_view>

#include "desktop/controller/controller.hpp"
#include "desktop/page_protocol/settings_view.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kInvalidRelayUrlLabel = "Invalid relay URL";

// `stored` is the settings' notifyUrl (none: the built-in relay). Reads the
// relay's state for the status line; call it without the main lock held.
InstantSyncView build_instant_sync_view(Controller& controller, std::optional<std::string_view> stored);

}  // namespace tarnix::desktop
