#pragma once
// Small detached tasks the shell starts for events that need the controller.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "desktop/shell/desktop_state.hpp"

namespace tarnix::desktop {

// Starts the task on the controller's runtime and lets go of its handle.
void spawn_detached(Controller& controller, boost::asio::awaitable<void> task);

boost::asio::awaitable<void> run_menu_sync_now(std::shared_ptr<Controller> controller, ShellFlowHooks hooks);
// Imports the chosen Evernote export; a failure reaches the page as an
// "import_error" notice.
boost::asio::awaitable<void> run_evernote_import_task(std::shared_ptr<Controller> controller,
                                                      std::string path);
// Records the main window's focus; the sync area binds what follows it.
boost::asio::awaitable<void> run_focus_change_task(std::shared_ptr<Controller> controller, bool focused,
                                                   ShellFlowHooks hooks);

}  // namespace tarnix::desktop
