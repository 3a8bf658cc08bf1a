#pragma once
// The mutable state of the controller, kept under its main lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/s3/settings_records.hpp"
#include "core/util/secure.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/unlock_config.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/controller/notebook_text.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/task_handle.hpp"

namespace tarnix::desktop {

enum class SaveKind : std::uint8_t { full_snapshot = 0, single_note = 1 };

// Which open vault something belongs to: its id, its role and the vault
// generation at the time. Every install and every lock moves the generation
// on, so a ticket taken before either no longer matches.
struct VaultTicket {
  VaultId vault_id;
  bool decoy = false;
  std::uint64_t generation = 0;

  friend bool operator==(const VaultTicket&, const VaultTicket&) = default;
};

// One queued editor save, tied to the vault that was open when it arrived.
// The payload is note text as the page sent it: every release of a save
// (written, superseded, stale, dropped with the queue) zeroes its strings.
struct PendingSave {
  json::Value payload;  // exactly as the page sent it
  SaveKind kind = SaveKind::full_snapshot;
  VaultTicket ticket;

  PendingSave() = default;
  PendingSave(json::Value payload, SaveKind kind, VaultTicket ticket) noexcept
      : payload(std::move(payload)), kind(kind), ticket(std::move(ticket)) {}
  // A move leaves an empty shell; a copy is a save of its own, zeroed when it goes.
  PendingSave(PendingSave&&) noexcept = default;
  PendingSave(const PendingSave&) = default;
  PendingSave& operator=(PendingSave&& other) noexcept {
    if (this != &other) {
      json::wipe_value(payload);
      payload = std::move(other.payload);
      kind = other.kind;
      ticket = std::move(other.ticket);
    }
    return *this;
  }
  PendingSave& operator=(const PendingSave& other) {
    if (this != &other) *this = PendingSave(other);
    return *this;
  }
  ~PendingSave() { json::wipe_value(payload); }
};

// Saves left out of a written batch because they named versions or pictures
// the vault no longer held: the page was asked to send them again whole, and
// until a save of them is written they are not in the vault.
struct SavesAskedAgain {
  VaultTicket ticket;
  std::vector<std::string> note_ids;
  bool snapshot = false;
  bool empty() const noexcept { return note_ids.empty() && !snapshot; }
};

struct SyncRunningState {
  bool running = false;
  bool block_editing = false;
  bool background = false;
  // The status line when the run began; the settings window shows the line,
  // so it is refreshed when a run ends on another one.
  std::optional<std::string> status_at_start;
};

struct PendingSyncRequest {
  bool foreground = false;
  bool background = false;
};

struct ControllerState {
  std::optional<NotebookVault> vault;
  std::optional<VaultKey> vault_key;  // VaultKey zeroes itself on release
  bool decoy_active = false;
  // The notebook as the editor loads it: plaintext, zeroed over its whole
  // block when its last holder lets go of it. After an unlock it is the
  // unlocked payload's block itself.
  NotebookText notebook_json;
  // Its notes as the page's start-up data carries them ("initialNotes"),
  // written ahead from the notebook the unlock read after the start-up
  // reply's head (startup_reply_head), or empty. The page's
  // next start-up takes it: the payload is then not read a second time, nor
  // sanitized on the window thread. Replaced and dropped with notebook_json.
  std::string startup_notes_json;
  void replace_notebook_json(NotebookText json, std::string startup_notes = {}) noexcept {
    notebook_json = std::move(json);
    wipe_and_release(startup_notes_json);
    startup_notes_json = std::move(startup_notes);
  }
  void drop_notebook_json() noexcept { replace_notebook_json({}); }
  // The note the editor opens at its next start-up; taken by that start-up.
  std::optional<std::string> selected_note_id;
  std::optional<UnlockConfig> unlock_config;
  bool launch_draft = true;
  bool open_library_running = false;
  bool closing = false;
  bool main_focused = false;
  bool initial_syncing = false;
  bool vault_switch_in_progress = false;
  bool sensitive_display_open = false;
  std::vector<PendingSave> save_queue;
  std::vector<platform::OneShotSender<bool>> save_waiters;
  bool save_worker_running = false;
  // After a failed write that may pass: the pause before the next try (zero
  // while none failed) and whether a try is armed; the size the vault file
  // would have had when the last batch was refused for size (zero once a
  // batch is written).
  std::chrono::milliseconds save_retry_pause{0};
  bool save_retry_armed = false;
  std::uint64_t refused_vault_size = 0;
  // What the page was asked to send again, and whether the wait for it is armed.
  std::optional<SavesAskedAgain> saves_asked_again;
  bool save_again_wait_armed = false;
  std::optional<std::string> last_status;
  std::optional<Wire> sync_settings;
  std::optional<platform::TaskHandle> sync_after_save_task;
  std::optional<platform::TaskHandle> poll_task;
  std::chrono::nanoseconds poll_interval{0};
  std::chrono::steady_clock::time_point last_activity{};
  std::uint64_t sync_generation = 0;
  std::optional<PendingSyncRequest> pending_sync_request;
  SyncRunningState sync_running;
  // Moved on by every install and every lock (see VaultTicket).
  std::uint64_t vault_generation = 0;
  // While a vault is being opened, the page's start-up waits (startup_gate.hpp).
  int startup_holds = 0;
  std::vector<std::function<void()>> startup_waiters;

  // The ticket of the open vault; none without a vault and key.
  std::optional<VaultTicket> open_ticket() const {
    if (!vault || !vault_key) return std::nullopt;
    return VaultTicket{vault->id, decoy_active, vault_generation};
  }
};

}  // namespace tarnix::desktop
