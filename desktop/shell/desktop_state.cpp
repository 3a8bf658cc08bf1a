/*
 * Runs the dialog host's hooks, testing each first because calling an empty std::function throws.
 */
#include "desktop/shell/desktop_state.hpp"

namespace tarnix::desktop {

void cancel_all_dialogs(const DesktopState& state) {
  if (state.dialog_hooks.cancel_all_dialogs) state.dialog_hooks.cancel_all_dialogs();
}

void finish_sensitive_display(const DesktopState& state, bool verified) {
  if (state.dialog_hooks.finish_sensitive_display) {
    state.dialog_hooks.finish_sensitive_display(verified);
  } else if (state.dialogs && !verified) {
    // Reached only without a hook; a verified end then does nothing here.
    state.dialogs->cancel_sensitive_display();
  }
}

}  // namespace tarnix::desktop
