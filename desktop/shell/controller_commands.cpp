#include "desktop/shell/controller_commands.hpp"

#include "desktop/controller/bootstrap.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/startup_gate.hpp"
#include "desktop/page_protocol/editor_bootstrap.hpp"

namespace tarnix::desktop {

namespace {

// The payload is handed on unread and moved, never copied: the save worker parses it.
WindowBody save_body(SaveKind kind) {
  return [kind](CommandCall& call) -> BodyResult {
    enqueue_save(*call.state->controller, call.args.take_json("payload"), kind);
    return null_reply();
  };
}

std::string bootstrap_text(Controller& controller) {
  EditorBootstrap bootstrap = build_editor_bootstrap(controller);
  return take_encoded_editor_bootstrap(bootstrap);
}

// While a vault is being opened, the answer waits for its install, and is
// then built on the window thread as any other.
BodyResult bootstrap_editor(CommandCall& call) {
  std::shared_ptr<Controller> controller = call.state->controller;
  if (call.app) {
    auto resume = [app = call.app, responder = call.responder, controller] {
      app->run_on_ui_thread([responder, controller] { responder.json(bootstrap_text(*controller)); });
    };
    if (wait_for_startup(*controller, std::move(resume))) return deferred_reply();
  }
  return json_text_reply(bootstrap_text(*controller));
}

BodyResult editor_rpc_reply(CommandCall& call) {
  if (call.state->rpc_replies) {
    call.state->rpc_replies->resolve_rpc_reply(call.args.number("id"), call.args.take_json("result"));
  }
  return null_reply();
}

}  // namespace

std::expected<void, std::string> bind_controller_commands(CommandBodies& bodies) {
  if (auto r = bodies.bind("editor_save", save_body(SaveKind::full_snapshot)); !r) return r;
  if (auto r = bodies.bind("editor_save_note", save_body(SaveKind::single_note)); !r) return r;
  if (auto r = bodies.bind("bootstrap_editor", WindowBody(bootstrap_editor)); !r) return r;
  return bodies.bind("editor_rpc_reply", WindowBody(editor_rpc_reply));
}

}  // namespace tarnix::desktop
