/*
 * Shows the pairing code of the open vault once the device owner has confirmed. What the code
 * needs is collected first and the display is marked as open, then the owner check runs on the
 * blocking pool, and its outcome decides between the code, a notice and silence. The mark is
 * cleared at the end, after the dialog has finished.
 */
#include "desktop/sync_setup/pair_qr.hpp"

#include <optional>

#include "desktop/controller/flow_support.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/sync_setup/setup_steps.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

namespace {

struct PairingItems {
  json::VaultId vault_id;
  std::optional<VaultKey> key;
  S3SyncConfig settings;
  SecureString secret;
};

// Checks, secret lookup and marking happen under one lock, so the id, key, settings and secret
// belong to the same vault and two calls can't both pass. The mark is set after the last early
// return; a refused call therefore leaves it untouched.
std::optional<PairingItems> take_pairing_items(Controller& controller) {
  auto state = controller.state().lock();
  if (state->sensitive_display_open || state->launch_draft || state->closing || state->decoy_active)
    return std::nullopt;
  if (!state->vault || !state->sync_settings || state->sync_settings->vault_id != state->vault->id)
    return std::nullopt;
  const auto& store = controller.services().secret_store;
  if (!store) return std::nullopt;
  auto secret = store->load_secret(state->vault->id);
  if (!secret) return std::nullopt;
  state->sensitive_display_open = true;
  return PairingItems{state->vault->id, state->vault_key, state->sync_settings->config, std::move(*secret)};
}

}  // namespace

boost::asio::awaitable<void> pair_qr_flow(std::shared_ptr<Controller> controller) {
  auto items = take_pairing_items(*controller);
  if (!items) co_return;
  publish_ui_state(*controller);
  const auto port = controller->services().dialogs;
  const auto authenticator = controller->services().owner_authenticator;
  // Three states: empty when the background task was lost, an error when the check failed or isn't
  // available, and success. A cancel by the user is the one error that shows no notice.
  std::optional<platform::PlatformStatus> confirmed;
  if (authenticator) {
    auto job = [authenticator]() { return authenticator->authenticate_owner(kPairQrReason); };
    auto answered = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
    if (answered) confirmed = std::move(*answered);
  } else {
    confirmed = std::unexpected(
        platform::PlatformError::unsupported("Device owner authentication is not available."));
  }
  if (confirmed && *confirmed && port) {
    co_await port->show_pairing_qr(items->vault_id, std::move(items->key), std::move(items->settings),
                                   std::move(items->secret), true);
  } else if (confirmed && !*confirmed &&
             confirmed->error().kind() != platform::PlatformError::Kind::Canceled) {
    std::string title(kPairQrAuthFailed);
    std::string message = platform::display_platform_error(confirmed->error());
    co_await show_notice_dialog(port, std::move(title), std::move(message), true);
  } else if (!confirmed) {
    std::string title(kPairQrAuthError);
    std::string message(kBackgroundTaskEnded);
    co_await show_notice_dialog(port, std::move(title), std::move(message), true);
  }
  // Copies not handed over are zeroed as they are released.
  items.reset();
  // The lock is a temporary that ends with this statement, so the state is published without
  // holding it.
  controller->state().lock()->sensitive_display_open = false;
  publish_ui_state(*controller);
}

}  // namespace tarnix::desktop
