#pragma once
// Where the controller hands over to sync scheduling, the relay and the media
// upload. The scheduler, poll and settings functions the vault flows call
// live in sync_scheduler.hpp, sync_poll.hpp and sync_settings_store.hpp.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records/notebook_state.hpp"
#include "core/s3/settings_records.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::desktop {

class Controller;

// Called after a worker run that wrote the main vault, and by cancel_close:
// arms the one-second quiet sync (see sync_scheduler.hpp).
void schedule_sync_after_save(Controller& controller);

// Called at the end of every sync run: starts the media upload worker when it
// has work (see media_uploads.hpp).
void ensure_media_upload_worker(Controller& controller);

// Leaves the relay room, when there is a relay.
void disconnect_notify_relay(Controller& controller);

// Blocking: one bucket sync of a vault being opened from the launch draft,
// on copies of its settings, document and key; `note_own_changes` writes the
// ids of the records its push is about to store into the vault file. The
// notebook state after its pull, else after its push, with the own changes
// that stay noted (those the vault held and those noted now, less those the
// run settled); else none, and every id noted stays in the file.
std::expected<std::optional<NotebookState>, std::string> run_launch_sync(
    Controller& controller, const Wire& settings, const NotebookVault& vault, const VaultKey& key,
    const std::function<std::expected<void, CoreError>(const std::vector<std::string>&)>& note_own_changes);

}  // namespace tarnix::desktop
