#pragma once
// The bodies of the page commands of the dialogs, the settings window and the
// security-details window. The command table checks the calling window first;
// each body takes typed arguments and answers JSON text or an error text.

#include <expected>
#include <string>
#include <string_view>

#include "desktop/controller/dialog_port.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/dialogs/dialog_reply_table.hpp"
#include "desktop/dialogs/sensitive_display.hpp"
#include "framework/api/app.hpp"

namespace tarnix::desktop {

// `dialog_reply`: from any window. Resolves with null whether or not the id
// was pending; an unreadable argument is the invalid-argument error text and
// leaves the table alone.
std::expected<std::string, std::string> dialog_reply(DialogReplyTable& replies, std::string_view args_json);

// `settings_close`
void settings_close(DialogPort& dialogs);

// The sensitive_* commands (window "sensitive" only).
std::expected<std::string, std::string> sensitive_get_state(SensitiveDisplayState& state);
std::string sensitive_finish(SensitiveDisplayState& state, bool verified);
std::expected<std::string, std::string> sensitive_copy_secret(SensitiveDisplayState& state,
                                                              platform::Clipboard& clipboard);
std::string sensitive_verify_spot_check(SensitiveDisplayState& state, std::string_view word1,
                                        std::string_view word2);
std::expected<std::string, std::string> sensitive_toggle_pairing_mode(SensitiveDisplayState& state);

// The window events of "sensitive": focus lost ends a display that hides on
// blur; a close request or the window going away ends it as not verified.
void on_sensitive_window_event(SensitiveDisplayState& state, const framework::WindowEvent& event);

}  // namespace tarnix::desktop
