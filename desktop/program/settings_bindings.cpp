/*
 * Serves the settings window's commands for the decoy, biometric unlock and Recovery Key, and
 * fills the shell's hooks for settings sections, notices, and vault import and restore. A command
 * that changes the decoy or biometric settings awaits its flow and then answers with the settings
 * state read afresh, so the page needs no second request. If the change fails, its error text is
 * the answer instead.
 */
#include "desktop/program/settings_bindings.hpp"

#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/recovery_commands.hpp"
#include "desktop/flows/settings_security.hpp"
#include "desktop/flows/settings_state.hpp"
#include "desktop/flows/vault_import_tasks.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::string_view kSettingsLabel = "settings";

// The state text is built anew at each call, with nothing cached here, so it must be asked for
// after a change and not before it.
BodyResult state_reply(Controller& controller) {
  auto text = settings_state_json(controller);
  if (!text) return std::unexpected(std::move(text.error()));
  return json_text_reply(std::move(*text));
}

// After a change: the new state, or the change's failure text.
BodyResult done_reply(Controller& controller, FlowDone done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return state_reply(controller);
}

// Brings the settings window forward; a failure is ignored.
void focus_settings(const framework::AppHandle& app) {
  // The window may have been closed while a flow ran, so its presence is checked first.
  if (app && app->has_window(kSettingsLabel))
    (void)app->window_do(kSettingsLabel, framework::WindowOp::Focus);
}

// The controller pointer is copied into the frame because it is used again after the await, to
// read the new state.
boost::asio::awaitable<BodyResult> enable_decoy_body(CommandCall call) {
  auto controller = call.state->controller;
  auto done = co_await settings_enable_decoy(controller, call.args.take_text("decoyPin"));
  co_return done_reply(*controller, std::move(done));
}

boost::asio::awaitable<BodyResult> change_decoy_pin_body(CommandCall call) {
  auto controller = call.state->controller;
  auto done = co_await settings_change_decoy_pin(controller, call.args.take_text("newDecoyPin"));
  co_return done_reply(*controller, std::move(done));
}

boost::asio::awaitable<BodyResult> delete_decoy_body(CommandCall call) {
  auto controller = call.state->controller;
  auto done = co_await settings_delete_decoy(controller);
  co_return done_reply(*controller, std::move(done));
}

boost::asio::awaitable<BodyResult> set_biometric_body(CommandCall call) {
  auto controller = call.state->controller;
  const BiometricTarget target = call.args.biometric_target();
  const bool fallback = call.args.flag("allowPasswordFallback");
  auto done = co_await settings_set_biometric(controller, target, fallback);
  co_return done_reply(*controller, std::move(done));
}

boost::asio::awaitable<BodyResult> verify_recovery_body(CommandCall call) {
  auto controller = call.state->controller;
  // No result is taken from the flow: whatever the user did in it, once it returns the window is
  // focused and the current state is sent.
  co_await run_verify_recovery(controller);
  focus_settings(call.app);
  co_return state_reply(*controller);
}

boost::asio::awaitable<BodyResult> reveal_recovery_body(CommandCall call) {
  co_await run_reveal_recovery(call.state->controller);
  focus_settings(call.app);
  // Answers null rather than the state, so the page learns only that the flow is over.
  co_return null_reply();
}

}  // namespace

std::expected<void, std::string> bind_settings_commands(CommandBodies& bodies) {
  // Bound apart from the rows below because it is a window body, which answers without awaiting,
  // while those are task bodies.
  if (auto bound = bodies.bind("settings_get_state", WindowBody([](CommandCall& call) {
                                 return state_reply(*call.state->controller);
                               }));
      !bound) {
    return bound;
  }
  const std::pair<std::string_view, TaskBody> rows[] = {
      {"settings_enable_decoy", TaskBody(enable_decoy_body)},
      {"settings_change_decoy_pin", TaskBody(change_decoy_pin_body)},
      {"settings_delete_decoy", TaskBody(delete_decoy_body)},
      {"settings_set_biometric", TaskBody(set_biometric_body)},
      {"settings_verify_recovery", TaskBody(verify_recovery_body)},
      {"settings_reveal_recovery", TaskBody(reveal_recovery_body)},
  };
  for (auto& [name, body] : rows) {
    if (auto bound = bodies.bind(name, std::move(body)); !bound) return bound;
  }
  return {};
}

void add_vault_flow_hooks(ShellFlowHooks& hooks) {
  hooks.request_settings_section = [](const std::shared_ptr<Controller>& controller,
                                      std::string_view section) {
    request_settings_section(*controller, section);
  };
  hooks.await_notice_dialog = [](std::shared_ptr<Controller> controller, std::string title,
                                 std::string message, bool is_error) {
    // The title and message arrive by value and are moved on. The dialog's awaitable is returned,
    // not awaited here, so the waiting is left to the caller.
    return show_notice_dialog(controller->services().dialogs, std::move(title), std::move(message), is_error);
  };
  hooks.import_vault_from_file = run_import_vault_from_file;
  hooks.restore_previous_vault = run_restore_previous_vault;
}

}  // namespace tarnix::desktop
