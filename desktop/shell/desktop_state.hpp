#pragma once
// The one application state the framework manages for the program: every
// command, window event and run event finds the controller and the objects
// shared with it here. Managed before the main window exists.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/controller/controller.hpp"
#include "desktop/editor_bridge/rpc_reply_table.hpp"
#include "desktop/shell/prepared_attachments.hpp"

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

// Operations of other areas that the menu and the shell's flows start. Each is
// bound when its area is built; an empty one is skipped.
struct ShellFlowHooks {
  // The settings window opened on a section ("security" or "sync").
  std::function<void(const std::shared_ptr<Controller>&, std::string_view section)> request_settings_section;
  // An in-page notice the flow waits for until the user dismisses it.
  std::function<boost::asio::awaitable<void>(std::shared_ptr<Controller>, std::string title,
                                             std::string message, bool is_error)>
      await_notice_dialog;
  // The path chosen in the vault export save picker.
  std::function<void(const std::shared_ptr<Controller>&, std::string path)> on_vault_export_file_picked;
  // The path chosen in the Evernote export picker.
  std::function<void(const std::shared_ptr<Controller>&, std::string path)> on_evernote_file_picked;
  // A manual sync run ("Sync Now").
  std::function<boost::asio::awaitable<void>(std::shared_ptr<Controller>)> start_manual_sync;
  // The self-test run starts when the editor page is ready.
  std::function<void(const std::shared_ptr<struct DesktopState>&)> start_self_test;
  // The main window gained or lost focus (polling and the relay follow it).
  std::function<boost::asio::awaitable<void>(std::shared_ptr<Controller>, bool focused)> on_main_window_focus;
  // "Import Vault from File…" and "Restore Previous Vault…".
  std::function<boost::asio::awaitable<void>(std::shared_ptr<Controller>)> import_vault_from_file;
  std::function<boost::asio::awaitable<void>(std::shared_ptr<Controller>)> restore_previous_vault;
};

// One close request of "main" that waits on the page and the vault write.
// Called off, it hands nothing on once its wait is over: the page was given
// back when it was called off.
struct CloseWait {
  bool called_off = false;  // guarded by DesktopState::close_wait_mutex
};

struct DesktopState {
  std::shared_ptr<Controller> controller;
  std::shared_ptr<RpcReplyTable> rpc_replies;
  std::shared_ptr<DialogPort> dialogs;
  std::shared_ptr<SelfTest> self_test;
  ShellDialogHooks dialog_hooks;
  ShellFlowHooks flow_hooks;
  // Ends owner-check and unlock prompts still open when the program exits.
  std::function<void()> cancel_owner_prompts;
  // The temporary data folder a self-test run made for itself; removed when
  // the program exits, also when the run ends before its report.
  std::filesystem::path self_test_folder;
  // The close flow's questions: at most one open; the quit sequence runs once.
  std::atomic<bool> quit_question_open{false};
  std::atomic<bool> quit_started{false};
  // The close request that holds the controller's closing flag while it waits
  // on the page and the vault write, or null. Cancel on "Quit anyway?" calls
  // it off; guarded by the mutex.
  std::mutex close_wait_mutex;
  std::shared_ptr<CloseWait> close_wait;
  // Picked files' base64 texts, made before the page takes them.
  PreparedAttachments prepared_attachments;
};

// The quit and lock steps that reach the dialog host, each skipped without it.
void cancel_all_dialogs(const DesktopState& state);
void finish_sensitive_display(const DesktopState& state, bool verified);

}  // namespace tarnix::desktop
