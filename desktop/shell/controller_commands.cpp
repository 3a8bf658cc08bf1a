#include "desktop/shell/controller_commands.hpp"

#include "desktop/controller/bootstrap.hpp"
#include "desktop/controller/save_queue.hpp"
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

BodyResult bootstrap_editor(CommandCall& call) {
  EditorBootstrap bootstrap = build_editor_bootstrap(*call.state->controller);
  return json_text_reply(take_encoded_editor_bootstrap(bootstrap));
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
