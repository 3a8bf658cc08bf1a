/*
 * Builds the JSON text of the main window's events by chaining writer calls, so the order of the
 * calls is the order of the members.
 */
#include "desktop/page_protocol/page_events.hpp"

#include "core/json/writer.hpp"

namespace tarnix::desktop {

void sync_progress_to_text(const SyncProgressEvent& e, std::string& out) {
  json::TextWriter(out)
      .begin_object()
      .key("hasSync")
      .boolean(e.has_sync)
      .key("syncing")
      .boolean(e.syncing)
      .key("blockEditing")
      .boolean(e.block_editing)
      .end_object();
}

void rpc_request_to_text(const EditorRpcRequest& r, std::string& out) {
  json::TextWriter(out)
      .begin_object()
      .key("id")
      .u64(r.id)
      .key("method")
      .string(r.method)
      .key("args")
      .value(r.args)
      .end_object();
}

void dialog_notice_to_text(const DialogNoticeEvent& e, std::string& out) {
  json::TextWriter(out)
      .begin_object()
      .key("kind")
      .string(e.kind)
      .key("message")
      .string(e.message)
      .end_object();
}

// The bare boolean is the whole of args, with no array or object around it: true gives
// {"id":0,"method":"setClosing","args":true} once rpc_request_to_text writes it.
EditorRpcRequest set_closing_request(bool closing) {
  return EditorRpcRequest{.id = 0, .method = std::string(kRpcSetClosing), .args = json::Value(closing)};
}

}  // namespace tarnix::desktop
