#pragma once
// Where the controller hands over to sync scheduling. The sync-in-the-
// controller work fills the body; until then a save of the main vault asks
// for nothing more.
#include <expected>
#include <optional>
#include <string>

#include "core/records/notebook_state.hpp"
#include "core/s3/settings_records.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::desktop {

class Controller;

// Called after a worker run that wrote the main vault, and by cancel_close.
void schedule_sync_after_save(Controller& controller);

}  // namespace tarnix::desktop

namespace tarnix::desktop {

// Called by the vault flows in the order their steps give; the sync work
// fills the bodies (until then they do nothing, and no settings are loaded).
// True when a retired folder-sync configuration was found and removed.
bool load_sync_settings(Controller& controller);
void stop_poll_task(Controller& controller);
void restart_poll_task(Controller& controller);
void request_sync(Controller& controller, bool foreground, bool block_editing, bool background);
void disconnect_notify_relay(Controller& controller);
// Blocking: one bucket sync of a vault being opened from the launch draft.
// The notebook state after its pull, else after its push, else none.
std::expected<std::optional<NotebookState>, std::string> run_launch_sync(Controller& controller,
                                                                         const Wire& settings,
                                                                         const NotebookVault& vault,
                                                                         const VaultKey& key);

}  // namespace tarnix::desktop
