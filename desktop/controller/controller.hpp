#pragma once
// The one object that owns the open vault: its document, its key, the
// decrypted notebook, the save queue, the status line and the state of
// background work. Shared by reference count; every task holds a reference.
//
// Locking: the main lock guards ControllerState and is held only to read,
// copy and publish; never across an await, a UiPort call, file or crypto
// work. The vault-write lock (see vault_writer.hpp) is always taken before
// the main lock, never the other way round.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/guarded.hpp"
#include "core/util/secure.hpp"
#include "desktop/controller/controller_services.hpp"
#include "desktop/controller/controller_state.hpp"
#include "desktop/controller/kept_notebook.hpp"
#include "desktop/controller/media_state.hpp"
#include "desktop/controller/vault_flow_slots.hpp"

namespace tarnix::desktop {

// What the vault-write lock guards: the count of whole-vault writes made and
// the notebook of the last editor save (cleared by every other write, by
// installing a vault and by locking).
struct VaultWriterState {
  std::uint64_t writes = 0;
  KeptNotebook kept_notebook;
};

// What the settings-file lock guards: the count of writes and removals of
// "sync-settings.json". Taken before the main lock, it keeps the file and
// ControllerState.sync_settings changing together.
struct SyncSettingsFileState {
  std::uint64_t changes = 0;
};

class Controller : public std::enable_shared_from_this<Controller> {
 public:
  Controller(ControllerServices services, bool launch_draft);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  const ControllerServices& services() const { return services_; }
  Guarded<ControllerState>& state() { return state_; }
  Guarded<VaultWriterState>& vault_writer() { return vault_writer_; }
  Guarded<SyncSettingsFileState>& sync_settings_file() { return sync_settings_file_; }
  // The settings section last requested ("security" or "sync").
  Guarded<std::string>& settings_tab() { return settings_tab_; }
  // The sealed pairing text whose PIN the open "enter pairing PIN" dialog asks
  // for; filled and emptied by the pairing import, only read by the PIN check.
  Guarded<std::optional<SecureString>>& pairing_pin_prompt() { return pairing_pin_prompt_; }
  void clear_pairing_pin_prompt();
  // Empties the three prompt slots one lock at a time, in this order: the
  // PIN-login hand-over (its key and payload zeroed), the recovery prompt
  // (its expected key zeroed) and the pairing-PIN prompt.
  void clear_vault_prompts();
  // The running camera scan of the pairing dialog, if any.
  Guarded<std::shared_ptr<platform::QrScanHandle>>& pairing_camera_scan() { return pairing_camera_scan_; }
  // Takes the running scan out of its slot and stops it outside the lock.
  void stop_pairing_camera();
  // The PIN counter, the PIN hand-over and recovery slots and the flows' file access.
  VaultFlowSlots& flow_slots() { return flow_slots_; }
  MediaState& media() { return media_; }

  bool is_decoy_active();
  bool is_launch_draft_mode();
  std::optional<NotebookVault> current_vault_document();
  std::optional<VaultKey> copy_vault_key();
  std::optional<std::string> last_status_text();

  // Records the text as the last status and shows it in the main window.
  void set_status(std::string_view text);
  void set_status_string(std::string text);

  // Spawns on the runtime of the calling thread when there is one, else on
  // the framework's runtime; the handle records which.
  platform::TaskHandle spawn_controller_task(boost::asio::awaitable<void> task);

 private:
  ControllerServices services_;
  Guarded<ControllerState> state_;
  Guarded<VaultWriterState> vault_writer_;
  Guarded<SyncSettingsFileState> sync_settings_file_;
  Guarded<std::string> settings_tab_{std::string("security")};
  Guarded<std::optional<SecureString>> pairing_pin_prompt_;
  Guarded<std::shared_ptr<platform::QrScanHandle>> pairing_camera_scan_;
  VaultFlowSlots flow_slots_;
  MediaState media_;
};

std::shared_ptr<Controller> new_controller(ControllerServices services, bool launch_draft);

// One vault to install: the open-library flow, vault import and restore, and
// activate_vault all go through install_vault.
struct VaultInstall {
  bool decoy = false;
  NotebookVault document;
  VaultKey key;
  // Taken by the controller: an unlock hands over the payload's own block.
  NotebookText notebook_json;
  std::optional<Wire> sync_settings;  // dropped for the decoy vault
  // When known: the notebook the document's payload reads to (fallback ids
  // given), read from that very payload. Kept for the first save.
  WipedNotebookState notebook = {};
  // When known: the notebook's "initialNotes" text after the start-up reply's
  // head (write_startup_reply_notes).
  std::string startup_notes_json = {};
};

// Under the vault-write lock and one main-lock hold: sets the vault, key,
// role, notebook text and sync settings, clears launch_draft and moves the
// vault generation on. A write of the previous vault still in progress ends
// before the install, and one that starts after it no longer matches. The
// notebook given with the document, if any, becomes the kept notebook (see
// KeptNotebook); any other is dropped.
void install_vault(Controller& controller, VaultInstall install);

// The lock transition as one operation: takes the vault-write lock, aborts the
// sync-after-save and poll tasks, and under one main-lock hold clears the
// vault, key (zeroed), notebook text, selection, status, sync settings and
// pending sync request, sets launch_draft, clears closing and the flows' flags,
// and moves the sync and vault generations on. Queued saves of the locked
// vault are dropped: they belong to a vault that is no longer open.
void lock_vault_state(Controller& controller);

}  // namespace tarnix::desktop
