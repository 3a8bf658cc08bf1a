/*
 * Joins the separate areas of the program to the shell. make_program_command_bodies fills one
 * table with the areas' command bodies and ends the process if a name cannot be bound;
 * add_program_parts sets the callbacks the shell runs later for dialogs, file picks, focus and
 * state set-up. The dialog commands and the shell's dialog hooks meet in two shared objects, the
 * reply table and the sensitive display state, which make_dialog_host creates together with the
 * host.
 */
#include "desktop/program/program_bindings.hpp"

#include "core/json/value.hpp"
#include "core/util/fatal.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/dialogs/dialog_commands.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/dialogs/menu_callbacks.hpp"
#include "desktop/dialogs/window_protection.hpp"
#include "desktop/flows/decoy_vault.hpp"
#include "desktop/flows/pin_login.hpp"
#include "desktop/flows/recovery_session.hpp"
#include "desktop/flows/settings_security.hpp"
#include "desktop/pairing/pairing_commands.hpp"
#include "desktop/program/evernote_command.hpp"
#include "desktop/program/vault_open_bindings.hpp"
#include "desktop/program/self_test_bindings.hpp"
#include "desktop/program/sync_settings_bindings.hpp"
#include "desktop/program/media_bindings.hpp"
#include "desktop/program/settings_bindings.hpp"
#include "desktop/shell/shell_tasks.hpp"
#include "desktop/sync_setup/instant_sync_view.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::string_view kNoDialogHost = "Dialogs are not available.";

BodyResult text_result(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return json_text_reply(std::move(*text));
}

BodyResult flow_result(FlowReply reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  return json_reply(*reply);
}

// The dialog host of the run; the bodies below need its reply table and its
// security-details state, which the port alone does not give.
DialogHost* dialog_host(const CommandCall& call) {
  // The cast gives null both when no dialog port is set and when the port is another
  // implementation; with_host turns either into a refusal.
  return dynamic_cast<DialogHost*>(call.state->dialogs.get());
}

// Each dialog body: the host, else the refusal.
template <class F>
WindowBody with_host(F body) {
  // The host is looked up at each call, not when the command is bound, because the state arrives
  // with the call.
  return [body](CommandCall& call) -> BodyResult {
    DialogHost* host = dialog_host(call);
    if (host == nullptr) return std::unexpected(std::string(kNoDialogHost));
    return body(*host, call);
  };
}

std::expected<void, std::string> bind_dialog_commands(CommandBodies& bodies) {
  const std::pair<std::string_view, WindowBody> rows[] = {
      {"dialog_reply",
       with_host([](DialogHost& host, CommandCall& call) {
         return text_result(dialog_reply(*host.replies(), call.raw_args));
       })},
      {"settings_close",
       with_host([](DialogHost& host, CommandCall&) {
         settings_close(host);
         return null_reply();
       })},
      {"sensitive_get_state",
       with_host([](DialogHost& host, CommandCall&) { return text_result(sensitive_get_state(*host.sensitive())); })},
      {"sensitive_finish",
       with_host([](DialogHost& host, CommandCall& call) {
         return json_text_reply(sensitive_finish(*host.sensitive(), call.args.flag("verified")));
       })},
      {"sensitive_copy_secret",
       with_host([](DialogHost& host, CommandCall&) -> BodyResult {
         // The host may have no clipboard, so this is checked before the pointer is dereferenced.
         if (!host.clipboard()) return std::unexpected(std::string("Clipboard is not available."));
         return text_result(sensitive_copy_secret(*host.sensitive(), *host.clipboard()));
       })},
      {"sensitive_verify_spot_check",
       with_host([](DialogHost& host, CommandCall& call) {
         return json_text_reply(
             sensitive_verify_spot_check(*host.sensitive(), call.args.text("word1"), call.args.text("word2")));
       })},
      {"sensitive_toggle_pairing_mode",
       with_host([](DialogHost& host, CommandCall&) {
         return text_result(sensitive_toggle_pairing_mode(*host.sensitive()));
       })},
  };
  for (auto& [name, body] : rows) {
    // Binding stops at the first failure and hands its error up; rows before it are not taken
    // back, which does no harm because make_program_command_bodies then ends the process.
    if (auto bound = bodies.bind(name, std::move(body)); !bound) return bound;
  }
  return {};
}

// The call is taken by value, so the coroutine frame owns it across the suspension; a reference
// could dangle while the login is awaited.
boost::asio::awaitable<BodyResult> login_pin_body(CommandCall call) {
  co_return flow_result(co_await dialog_login_pin(call.state->controller, call.args.take_text("pin")));
}

boost::asio::awaitable<BodyResult> validate_pin_setup_body(CommandCall call) {
  co_return flow_result(co_await dialog_validate_pin_setup(call.state->controller, call.args.take_text("pin")));
}

// Opens a vault of up to 128 MiB: on the blocking pool, never the window thread.
boost::asio::awaitable<BodyResult> validate_recovery_body(CommandCall call) {
  auto controller = call.state->controller;
  // The text is taken out of the call into the job, and the job is mutable so that it can move the
  // text onward instead of copying it. The controller pointer captured beside it keeps the
  // controller alive while the pool thread runs.
  auto job = [controller, input = call.args.take_text("input")]() mutable {
    return dialog_validate_recovery(*controller, std::move(input));
  };
  auto reply = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
  // Two failures are kept apart: an empty result here means the pool gave no reply at all, while a
  // refusal by the flow lies inside the reply and passes through flow_result.
  if (!reply) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  co_return flow_result(std::move(*reply));
}

boost::asio::awaitable<BodyResult> change_pin_body(CommandCall call) {
  auto current = call.args.take_text("currentPin");
  auto next = call.args.take_text("newPin");
  co_return flow_result(co_await settings_change_pin(call.state->controller, std::move(current), std::move(next)));
}

std::expected<void, std::string> bind_flow_commands(CommandBodies& bodies) {
  const std::pair<std::string_view, TaskBody> rows[] = {
      {"dialog_login_pin", TaskBody(login_pin_body)},
      {"dialog_validate_pin_setup", TaskBody(validate_pin_setup_body)},
      {"dialog_validate_recovery", TaskBody(validate_recovery_body)},
      {"settings_change_pin", TaskBody(change_pin_body)},
  };
  for (auto& [name, body] : rows) {
    if (auto bound = bodies.bind(name, std::move(body)); !bound) return bound;
  }
  return {};
}

std::expected<void, std::string> bind_import_commands(CommandBodies& bodies) {
  return bodies.bind("settings_import_evernote", TaskBody(settings_import_evernote));
}

std::expected<void, std::string> bind_sync_commands(CommandBodies& bodies) {
  // Answers within the call, without awaiting anything, so a window body is enough.
  return bodies.bind("sync_instant_status", WindowBody([](CommandCall& call) {
                       return json_reply(json::Value(instant_sync_status_text(*call.state->controller)));
                     }));
}

}  // namespace

std::shared_ptr<CommandBodies> make_program_command_bodies() {
  auto bodies = make_command_bodies();
  for (auto* bind : {bind_dialog_commands, bind_flow_commands, bind_pairing_commands, bind_import_commands,
                     bind_sync_commands, bind_vault_open_commands, bind_self_test_commands, bind_sync_settings_commands,
                     bind_media_commands, bind_settings_commands}) {
    // A command that cannot be bound is an error in the program's own tables, so it stops the
    // start instead of leaving that command without a body.
    if (auto bound = bind(*bodies); !bound) fatal("command binding: " + bound.error());
  }
  return bodies;
}

void add_program_parts(SetupOptions& options) {
  options.make_dialog_host = [](const framework::AppHandle& app,
                                std::shared_ptr<platform::Clipboard> clipboard) -> DialogHostBinding {
    // The host and the hooks below share these two objects, so a cancel or finish from the shell
    // acts on the same pending replies and display state as the dialog commands. The hooks capture
    // the objects, not the host, and so do not keep the host alive.
    auto replies = std::make_shared<DialogReplyTable>();
    auto sensitive = std::make_shared<SensitiveDisplayState>();
    auto host = std::make_shared<DialogHost>(app, std::move(clipboard), replies, sensitive,
                                             std::make_shared<NoCaptureProtection>());
    ShellDialogHooks hooks{
        .cancel_all_dialogs = [replies] { replies->cancel_all_dialogs(); },
        .finish_sensitive_display = [sensitive](bool verified) { sensitive->finish_sensitive_display(verified); },
        .should_hide_sensitive_on_blur = [sensitive] { return sensitive->should_hide_sensitive_on_blur(); },
    };
    return DialogHostBinding{host, std::move(hooks)};
  };
  options.flow_hooks.on_evernote_file_picked = [](const std::shared_ptr<Controller>& controller,
                                                  std::string location) {
    const auto& ui = controller->services().ui;
    if (!ui) return;
    // The import starts only if on_evernote_file_picked calls back with a path. It then runs
    // detached, and the pointer captured here keeps the controller alive until that callback.
    on_evernote_file_picked(location, *ui, [controller](std::filesystem::path path) {
      spawn_detached(*controller, run_evernote_import_task(controller, path.string()));
    });
  };
  // Sealing and writing the copy blocks: it runs on the blocking pool.
  options.flow_hooks.on_vault_export_file_picked = [](const std::shared_ptr<Controller>& controller,
                                                      std::string location) {
    const auto& ui = controller->services().ui;
    if (!ui) return;
    // The job holds its own copies of controller and ui, since the references in this function may
    // be gone before the pool runs it. It is mutable so that location can be moved out.
    controller->services().blocking->post([controller, ui, location = std::move(location)]() mutable {
      on_vault_export_file_picked(std::move(location), *ui, [&controller](const std::filesystem::path& target) {
        return export_vault_file(*controller, target);
      });
    });
  };
  options.flow_hooks.start_manual_sync = start_manual_sync;
  add_self_test_parts(options);
  add_vault_flow_hooks(options.flow_hooks);
  // The settings window's instant-sync card comes from the sync settings area.
  auto earlier = std::move(options.on_state_ready);
  // Wraps the callback that was set before: the instant-sync hook is installed first and the
  // earlier callback runs after it, so that one already finds the hook in place. An empty earlier
  // callback is skipped.
  options.on_state_ready = [earlier](const framework::AppHandle& app, const std::shared_ptr<DesktopState>& state) {
    state->controller->flow_slots().hooks.build_instant_sync_view =
        [](Controller& controller, const std::optional<std::string>& notify_url) -> std::optional<InstantSyncView> {
      return build_instant_sync_view(controller, notify_url ? std::optional<std::string_view>(*notify_url)
                                                            : std::nullopt);
    };
    if (earlier) earlier(app, state);
  };
  // Finishes without suspending: the coroutine form only meets the hook's awaitable signature. The
  // controller comes by value so that the frame owns it until the awaitable is run.
  options.flow_hooks.on_main_window_focus = [](std::shared_ptr<Controller> controller,
                                               bool focused) -> boost::asio::awaitable<void> {
    on_main_window_focus(*controller, focused);
    co_return;
  };
}

}  // namespace tarnix::desktop
