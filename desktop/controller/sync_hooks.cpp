#include "desktop/controller/sync_hooks.hpp"

namespace tarnix::desktop {

void schedule_sync_after_save(Controller&) {
  // Seam: the sync scheduler arms its one-second timer here once it exists.
}

// Seams of the sync work, called by the vault flows.
bool load_sync_settings(Controller&) {
  return false;
}
void stop_poll_task(Controller&) {}
void restart_poll_task(Controller&) {}
void request_sync(Controller&, bool, bool, bool) {}
void disconnect_notify_relay(Controller&) {}
std::expected<std::optional<NotebookState>, std::string> run_launch_sync(Controller&, const Wire&,
                                                                         const NotebookVault&,
                                                                         const VaultKey&) {
  return std::optional<NotebookState>();
}

}  // namespace tarnix::desktop
