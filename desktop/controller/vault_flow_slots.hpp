#pragma once
// The controller's fields that the vault flows share, each behind a lock of
// its own (never the main lock): the failed-PIN counter, the PIN-login
// hand-over slot, the waiting recovery prompt, the lock that runs PIN tries
// one at a time, and the file access the flows go through (a test seam).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/records/notebook_state.hpp"
#include "core/s3/settings_records.hpp"

#include "core/util/guarded.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/page_protocol/settings_view.hpp"
#include "platform/linux/atomic_file.hpp"
#include "platform/linux/capped_read.hpp"
#include "platform/runtime/async_mutex.hpp"
#include "platform/runtime/clock.hpp"

namespace tarnix::desktop {

// A vault a flow has unlocked: its payload (already checked), the document as
// read, the key and whether it is the decoy vault; and, when the flow's check
// read the payload as a notebook record, that record (before fallback ids are
// given: see complete_notebook_state), so that it need not be read again.
// Key, payload and notebook zero themselves when dropped.
struct UnlockedVault {
  UnlockedVault(SecureBytes payload, NotebookVault vault, VaultKey key, bool is_decoy,
                WipedNotebookState notebook = {})
      : payload(std::move(payload)),
        vault(std::move(vault)),
        key(std::move(key)),
        is_decoy(is_decoy),
        notebook(std::move(notebook)) {}

  SecureBytes payload;
  NotebookVault vault;
  VaultKey key;
  bool is_decoy = false;
  WipedNotebookState notebook;
};

// Failed PIN attempts since the last successful unlock; never written to disk.
struct PinAttemptLimiter {
  std::uint32_t failures = 0;
  std::optional<platform::Clock::TimePoint> lock_until;
};

// The recovery prompt waiting for its entry: the vault to open and, when the
// key is known, the key the entry must give.
struct RecoverySession {
  NotebookVault vault;
  std::optional<VaultKey> expected_key;
};

// How the flows reach files. "Not found" is told apart from every other
// failure, which never counts as absence.
struct FlowFiles {
  // Ok when the path exists; no_such_file_or_directory when it does not.
  std::function<std::error_code(const std::filesystem::path&)> status;
  // The whole file, or the error; a file larger than `limit` is file_too_large.
  std::function<std::error_code(const std::filesystem::path&, std::uint64_t limit, SecureBytes& out)> read;
  // The whole file handed over in pieces (see platform::read_file_pieces);
  // errors as for `read`.
  std::function<std::error_code(const std::filesystem::path&, std::uint64_t limit,
                                const platform::PieceReader& reader)>
      read_pieces;
  // The first and last `edge` bytes and the size (a file of at most twice
  // the edge comes whole); `limit` as for `read`.
  std::function<std::error_code(const std::filesystem::path&, std::size_t edge, std::uint64_t limit,
                                platform::FileEnds& out)>
      read_ends;
  std::function<std::error_code(const std::filesystem::path&)> remove;
  platform::AtomicFileSeams atomic = platform::system_atomic_file_seams();
};

const FlowFiles& system_flow_files();

class Controller;

// Writes the ids of the change records a launch sync is about to store into
// the vault file (see core/sync/own_changes.hpp).
using LaunchNoteOwnChanges = std::function<std::expected<void, CoreError>(const std::vector<std::string>&)>;

// The calls the flows make into sync, relay and media work, replaceable by
// tests that record them. The defaults are the controller's sync seams;
// media's reset is empty until the media work provides it.
struct FlowHooks {
  std::function<bool(Controller&)> load_sync_settings;
  std::function<void(Controller&)> stop_poll_task;
  std::function<void(Controller&)> restart_poll_task;
  std::function<void(Controller&, bool foreground, bool block_editing, bool background)> request_sync;
  std::function<void(Controller&)> disconnect_relay;
  std::function<std::expected<std::optional<NotebookState>, std::string>(
      Controller&, const Wire&, const NotebookVault&, const VaultKey&, const LaunchNoteOwnChanges&)>
      run_launch_sync;
  std::function<void(Controller&)> reset_media_state;
  std::function<void(Controller&)> note_user_activity;
  // Joins the relay room of the open vault again (after a disconnect).
  std::function<void(Controller&)> reconnect_relay;
  // The settings window's instant-sync card for the stored relay URL; the
  // sync settings work binds it. Empty: the card is null.
  std::function<std::optional<InstantSyncView>(Controller&, const std::optional<std::string>& notify_url)>
      build_instant_sync_view;
};

FlowHooks default_flow_hooks();

struct VaultFlowSlots {
  Guarded<PinAttemptLimiter> pin_attempts;
  Guarded<std::optional<UnlockedVault>> pin_unlock_result;
  Guarded<std::optional<RecoverySession>> recovery_session;
  // Held by a PIN try from its lock-out check to its count, so that two
  // tries running at once cannot both pass the check.
  platform::AsyncMutex pin_tries;
  // Set before the controller is shared (tests); read without a lock after.
  FlowFiles files = system_flow_files();
  const PinKdf* pin_kdf = &pbkdf2_pin_kdf();
  FlowHooks hooks = default_flow_hooks();
};

}  // namespace tarnix::desktop
