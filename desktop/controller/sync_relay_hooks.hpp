#pragma once
// The controller's side of instant sync: joining and leaving the relay room
// of the open vault, reacting to the relay's state and change notices, and
// the one-line instant-sync status.
#include <memory>
#include <string>
#include <string_view>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kInstantSyncOffText =
    "Instant sync: off \xE2\x80\x94 checking every few seconds";
inline constexpr std::string_view kInstantSyncInvalidText =
    "Instant sync: invalid relay URL \xE2\x80\x94 checking every few seconds";
inline constexpr std::string_view kInstantSyncConnectedText = "Instant sync: connected";
inline constexpr std::string_view kInstantSyncConnectingText = "Instant sync: connecting\xE2\x80\xA6";
inline constexpr std::string_view kInstantSyncReconnectingText = "Instant sync: reconnecting\xE2\x80\xA6";

void update_relay_subscription(Controller& controller);
void on_relay_state_change(Controller& controller);
void on_remote_change_notice(Controller& controller);

// The body of the command "sync_instant_status".
std::string instant_sync_status_text(Controller& controller);

// Installs the relay's status and change listeners; each holds the
// controller weakly and starts a task. Nothing without a relay. The start-up
// set-up calls it once with the controller.
void install_relay_listeners(const std::shared_ptr<Controller>& controller);

}  // namespace tarnix::desktop
