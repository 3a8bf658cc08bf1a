/*
 * Keeps the relay's room in step with the controller's state and turns the relay's callbacks into
 * controller tasks. A connection change may restart the poll with another interval, while a change
 * notice requests a sync. The functions read the state under the controller's lock and call the
 * relay, the poll or the scheduler after releasing it, except that the poll interval is computed
 * under the lock.
 */
#include "desktop/controller/sync_relay_hooks.hpp"

#include "core/relay/relay_room.hpp"
#include "core/relay/relay_setting.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/sync_settings_store.hpp"

namespace tarnix::desktop {

void update_relay_subscription(Controller& controller) {
  const auto& relay = controller.services().relay;
  if (!relay) return;
  // Stays empty when sync does not apply, no relay address results or the room cannot be built. An
  // empty room means disconnecting below, so the room of a vault that is no longer open is not
  // kept.
  std::optional<RelayRoom> room;
  {
    auto state = controller.state().lock();
    const bool applies = !controller.services().self_test && !state->launch_draft && state->main_focused &&
                         !state->decoy_active && state->vault && state->vault_key &&
                         sync_set_up_for_open_vault(*state);
    if (applies) {
      // The settings, vault and key are dereferenced here on the strength of the conditions in
      // applies, and the lock keeps them in place until the room is built.
      const auto& stored = state->sync_settings->config.notify_url;
      auto base = resolve_relay_url(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
      if (base) {
        auto built = build_relay_room(*base, state->vault->id, *state->vault_key);
        if (built) room = std::move(*built);
      }
    }
  }
  if (room) {
    relay->connect_relay_room(std::move(*room));
  } else {
    relay->disconnect_relay();
  }
}

// Without a poll task there is no interval to adjust. Example: a poll at 3 s goes to 30 s when the
// relay connects. A restart also runs update_relay_subscription, so a change that leaves the
// interval alone, such as from connecting to disconnected, does not touch the subscription.
void on_relay_state_change(Controller& controller) {
  bool restart = false;
  {
    auto state = controller.state().lock();
    if (!state->poll_task) return;
    restart = compute_poll_interval(controller, *state) != state->poll_interval;
  }
  if (restart) restart_poll_task(controller);
}

// Focus is not tested here, unlike in the poll; losing focus disconnects the relay instead.
void on_remote_change_notice(Controller& controller) {
  {
    auto state = controller.state().lock();
    if (state->closing || state->launch_draft || state->decoy_active || !sync_set_up_for_open_vault(*state))
      return;
  }
  (void)request_sync(controller, true, false, true);
}

// The stored setting is judged before the connection, so an off or invalid setting is reported
// whatever state the relay is in.
std::string instant_sync_status_text(Controller& controller) {
  std::optional<std::string> stored;
  {
    auto state = controller.state().lock();
    if (state->sync_settings) stored = state->sync_settings->config.notify_url;
  }
  auto setting = parse_relay_setting(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
  if (setting.kind == RelaySettingKind::Off) return std::string(kInstantSyncOffText);
  if (setting.kind == RelaySettingKind::Invalid) return std::string(kInstantSyncInvalidText);
  // A build without a default relay has nothing to connect to: polling goes
  // on every few seconds, as with instant sync off.
  if (relay_url_needed(stored ? std::optional<std::string_view>(*stored) : std::nullopt))
    return std::string(kInstantSyncOffText);
  // Without a relay service this value stands, and the text is the reconnecting one.
  auto connection = platform::RelayConnectionState::Disconnected;
  if (auto& relay = controller.services().relay) connection = relay->get_relay_connection_state();
  switch (connection) {
    case platform::RelayConnectionState::Connected:
      return std::string(kInstantSyncConnectedText);
    case platform::RelayConnectionState::Connecting:
      return std::string(kInstantSyncConnectingText);
    case platform::RelayConnectionState::Disconnected:
      break;
  }
  return std::string(kInstantSyncReconnectingText);
}

namespace {
// Hands the body to a controller task instead of calling it inside the relay's callback. Does
// nothing once the controller is gone.
template <class Body>
void start_hook_task(const std::weak_ptr<Controller>& weak, Body body) {
  auto controller = weak.lock();
  if (!controller) return;
  (void)controller->spawn_controller_task(
      [](std::shared_ptr<Controller> c, Body b) -> boost::asio::awaitable<void> {
        // The controller and the body are parameters, not captures: parameters live in the
        // coroutine's frame, while captures would die with the temporary lambda before a later
        // resumption.
        b(*c);
        co_return;
      }(controller, std::move(body)));
}
}  // namespace

void install_relay_listeners(const std::shared_ptr<Controller>& controller) {
  const auto& relay = controller->services().relay;
  if (!relay) return;
  // The controller's services hold the relay and the relay holds these listeners, so a strong
  // pointer here could keep the controller alive through its own relay.
  std::weak_ptr<Controller> weak = controller;
  relay->set_relay_status_listener([weak](platform::RelayConnectionState) {
    start_hook_task(weak, [](Controller& c) { on_relay_state_change(c); });
  });
  relay->set_relay_change_listener(
      [weak] { start_hook_task(weak, [](Controller& c) { on_remote_change_notice(c); }); });
}

}  // namespace tarnix::desktop
