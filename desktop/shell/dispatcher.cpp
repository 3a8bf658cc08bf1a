// The command dispatcher: reads a call's arguments by its row, checks the
// calling window and the decoy refusal, runs the bound body on the window
// thread or as a detached task, and answers the page.
#include <exception>
#include <optional>
#include <string>

#include "desktop/shell/command_bodies.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnix::desktop {

namespace fw = tarnix::framework;

namespace {

constexpr std::string_view kUnauthorizedWindow = "Unauthorized window.";
constexpr std::string_view kUnavailable = "Unavailable.";

std::string missing_state_text(const CommandRow& row) {
  return "state not managed for field \"state\" on command \"" + std::string(row.name) + "\"";
}

// The window limit, then the decoy refusal; both come after the arguments.
std::optional<std::string> refusal(const CommandRow& row, std::string_view label, const DesktopState& state) {
  if (row.window != WindowLimit::any && label != window_limit_label(row.window)) {
    return std::string(kUnauthorizedWindow);
  }
  if (row.decoy_refusal && state.controller && state.controller->is_decoy_active()) {
    return std::string(kUnavailable);
  }
  return std::nullopt;
}

void answer(const fw::CommandResponder& responder, BodyResult result) {
  if (!result) {
    responder.error(std::move(result.error()));
    return;
  }
  if (auto* text = std::get_if<std::string>(&result->body)) {
    responder.json(std::move(*text));
  } else if (auto* bytes = std::get_if<fw::Bytes>(&result->body)) {
    responder.bytes(std::move(*bytes));
  }  // else the body answers through the call's responder
}

// Arguments and checks; the call ready for its body, or the rejection text.
std::expected<CommandCall, std::string> prepare_call(const CommandRow& row, fw::AppHandle app,
                                                     std::string label, std::shared_ptr<DesktopState> state,
                                                     const std::string& args_json,
                                                     fw::CommandResponder responder) {
  if (!state) return std::unexpected(missing_state_text(row));
  auto args = read_command_args_text(row, args_json);
  if (!args) return std::unexpected(std::move(args.error()));
  if (auto refused = refusal(row, label, *state)) return std::unexpected(std::move(*refused));
  CommandCall call{std::move(app),      std::move(label), std::move(state), std::move(*args), {},
                   std::move(responder)};
  for (const auto& spec : row.args) {
    if (spec.kind == ArgKind::dialog_response) call.raw_args = args_json;
  }
  return call;
}

boost::asio::awaitable<void> run_task_command(std::shared_ptr<const CommandBodies> bodies,
                                              const CommandRow* row, fw::AppHandle app, std::string label,
                                              std::shared_ptr<DesktopState> state, std::string args_json,
                                              fw::CommandResponder responder) {
  BodyResult result = std::unexpected(std::string("Command failed."));
  try {
    auto call = prepare_call(*row, std::move(app), std::move(label), std::move(state), args_json, responder);
    args_json.clear();
    if (!call) {
      result = std::unexpected(std::move(call.error()));
    } else {
      result = co_await (*bodies->task_body(row->name))(std::move(*call));
    }
  } catch (const std::exception&) {
    // An abort at shutdown or a body that threw: the page still gets an answer.
  }
  answer(responder, std::move(result));
}

std::shared_ptr<platform::Runtime> task_runtime(const DesktopState* state) {
  if (auto current = platform::Runtime::current()) return current;
  if (state && state->controller) return state->controller->services().runtime;
  return nullptr;
}

}  // namespace

bool invoke_handler(const std::shared_ptr<const CommandBodies>& bodies, fw::Invocation& call) {
  const CommandRow* row = find_command(call.name);
  if (row == nullptr || !bodies || !bodies->is_bound(row->name)) return false;
  std::shared_ptr<DesktopState> state = call.app ? call.app->state<DesktopState>() : nullptr;

  if (row->runs_on == RunsOn::window_thread) {
    auto prepared = prepare_call(*row, call.app, call.label, std::move(state), call.args, call.responder);
    call.args.clear();
    if (!prepared) {
      call.responder.error(std::move(prepared.error()));
      return true;
    }
    BodyResult result = std::unexpected(std::string("Command failed."));
    try {
      result = (*bodies->window_body(row->name))(*prepared);
    } catch (const std::exception&) {
    }
    answer(call.responder, std::move(result));
    return true;
  }

  auto runtime = task_runtime(state.get());
  if (!runtime) {
    call.responder.error(missing_state_text(*row));
    return true;
  }
  // Detached: nobody awaits or cancels the task; it answers when it ends.
  (void)runtime->spawn(run_task_command(bodies, row, call.app, call.label, std::move(state),
                                        std::move(call.args), call.responder));
  return true;
}

}  // namespace tarnix::desktop
