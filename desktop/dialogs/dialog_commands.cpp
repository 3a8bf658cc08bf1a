/*
 * Carries out the page commands of the dialogs by calling the reply table, the dialog port or the
 * sensitive display state, and encodes the outcome as JSON text. Commands with nothing to report
 * answer with the JSON literal null. Where a command needs an active session, its absence becomes
 * an error text for the page.
 */
#include "desktop/dialogs/dialog_commands.hpp"

#include "core/json/writer.hpp"
#include "desktop/page_protocol/dialog_reply_args.hpp"

namespace tarnix::desktop {

std::expected<std::string, std::string> dialog_reply(DialogReplyTable& replies, std::string_view args_json) {
  auto args = read_dialog_reply_arguments(args_json);
  if (!args) return std::unexpected(invalid_argument_text("dialog_reply", args.error()));
  replies.resolve_dialog_reply(args->id, std::move(args->response));
  return "null";
}

void settings_close(DialogPort& dialogs) {
  dialogs.close_settings_window();
}

std::expected<std::string, std::string> sensitive_get_state(SensitiveDisplayState& state) {
  auto view = state.current_sensitive_display();
  // The page can ask after its display has ended, so a missing view is an ordinary error answer.
  if (!view) return std::unexpected("No active sensitive session.");
  std::string out;
  write_sensitive_display_json(view, out);
  return out;
}

std::string sensitive_finish(SensitiveDisplayState& state, bool verified) {
  state.finish_sensitive_display(verified);
  return "null";
}

std::expected<std::string, std::string> sensitive_copy_secret(SensitiveDisplayState& state,
                                                              platform::Clipboard& clipboard) {
  auto text = state.copy_sensitive_secret(clipboard);
  if (!text) return std::unexpected(text.error());
  std::string out;
  // Written as a JSON string, so quotes and control characters in the secret cannot break the
  // answer.
  json::TextWriter(out).string(*text);
  return out;
}

std::string sensitive_verify_spot_check(SensitiveDisplayState& state, std::string_view word1,
                                        std::string_view word2) {
  std::string out;
  encode_batch_result(state.verify_spot_check_words(word1, word2), out);
  return out;
}

std::expected<std::string, std::string> sensitive_toggle_pairing_mode(SensitiveDisplayState& state) {
  auto view = state.toggle_pairing_mode();
  if (!view) return std::unexpected("No active pairing QR session.");
  std::string out;
  write_sensitive_display_json(view, out);
  return out;
}

void on_sensitive_window_event(SensitiveDisplayState& state, const framework::WindowEvent& event) {
  using Kind = framework::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Focused:
      // The event reports both directions; gaining focus does nothing. On loss the state decides,
      // as some displays must outlive a switch to another window.
      if (!event.focused && state.should_hide_sensitive_on_blur()) state.finish_sensitive_display(false);
      break;
    case Kind::CloseRequested:
    case Kind::Destroyed:
      // Both events are handled so that a window destroyed without a close request still ends its
      // display.
      state.finish_sensitive_display(false);
      break;
    case Kind::DragDrop:
      break;
  }
}

}  // namespace tarnix::desktop
