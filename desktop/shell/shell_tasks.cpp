/*
 * Coroutines that carry an event's work on the controller's runtime, and the function that starts
 * them. Each takes its controller, hooks or path by value, so its frame owns them after the caller
 * has returned.
 */
#include "desktop/shell/shell_tasks.hpp"

#include "desktop/controller/evernote_import.hpp"

namespace tarnix::desktop {

void spawn_detached(Controller& controller, boost::asio::awaitable<void> task) {
  (void)controller.spawn_controller_task(std::move(task));
}

boost::asio::awaitable<void> run_menu_sync_now(std::shared_ptr<Controller> controller, ShellFlowHooks hooks) {
  if (hooks.start_manual_sync) co_await hooks.start_manual_sync(controller);
}

boost::asio::awaitable<void> run_evernote_import_task(std::shared_ptr<Controller> controller,
                                                      std::string path) {
  // Copied before the wait, so the notice goes to the UI present when the import began.
  auto ui = controller->services().ui;
  auto imported = co_await import_evernote_notes(controller, std::filesystem::path(path));
  if (!imported && ui) ui->show_dialog_notice("import_error", imported.error());
}

boost::asio::awaitable<void> run_focus_change_task(std::shared_ptr<Controller> controller, bool focused,
                                                   ShellFlowHooks hooks) {
  if (hooks.on_main_window_focus) {
    co_await hooks.on_main_window_focus(controller, focused);
  } else {
    // Without a hook the focus is recorded here; otherwise that is left to the hook.
    controller->state().lock()->main_focused = focused;
  }
}

}  // namespace tarnix::desktop
