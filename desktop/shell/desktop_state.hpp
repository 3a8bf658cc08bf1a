#pragma once
// The one application state the framework manages for the program: every
// command, window event and run event finds the controller and the objects
// shared with it here. Managed before the main window exists.
#include <functional>
#include <memory>

#include "desktop/controller/controller.hpp"
#include "desktop/editor_bridge/rpc_reply_table.hpp"

namespace tarnix::desktop {

// The self-test harness; present only in a self-test run.
class SelfTest;

// Dialog-host operations the shell's flows call besides the DialogPort. The
// dialog host fills them when it is built; an empty hook is skipped, except
// `finish_sensitive_display`, which then falls back to the port's
// `cancel_sensitive_display` (both end the display as not verified).
struct ShellDialogHooks {
  std::function<void()> cancel_all_dialogs;
  std::function<void(bool verified)> finish_sensitive_display;
  std::function<bool()> should_hide_sensitive_on_blur;
};

struct DesktopState {
  std::shared_ptr<Controller> controller;
  std::shared_ptr<RpcReplyTable> rpc_replies;
  std::shared_ptr<DialogPort> dialogs;
  std::shared_ptr<SelfTest> self_test;
  ShellDialogHooks dialog_hooks;
};

// The quit and lock steps that reach the dialog host, each skipped without it.
void cancel_all_dialogs(const DesktopState& state);
void finish_sensitive_display(const DesktopState& state, bool verified);

}  // namespace tarnix::desktop
