/*
 * Builds the controller and carries out the transitions of its guarded state, above all opening a
 * vault and locking it. install_vault and lock_vault_state both take the vault-write lock and then
 * the main lock, so a reader of the state sees the vault, key and notebook text change together.
 * The small getters return copies made under the main lock. Stopping a scan, showing a status and
 * aborting tasks follow one pattern: take or copy the value under its lock, then act after
 * release.
 */
#include "desktop/controller/controller.hpp"

#include <utility>

namespace tarnix::desktop {

Controller::Controller(ControllerServices services, bool launch_draft) : services_(std::move(services)) {
  auto state = state_.lock();
  state->launch_draft = launch_draft;
  state->last_activity = services_.clock ? services_.clock->steady_now() : std::chrono::steady_clock::now();
}

std::shared_ptr<Controller> new_controller(ControllerServices services, bool launch_draft) {
  return std::make_shared<Controller>(std::move(services), launch_draft);
}

bool Controller::is_decoy_active() {
  return state_.lock()->decoy_active;
}

bool Controller::is_launch_draft_mode() {
  return state_.lock()->launch_draft;
}

std::optional<NotebookVault> Controller::current_vault_document() {
  return state_.lock()->vault;
}

std::optional<VaultKey> Controller::copy_vault_key() {
  // The caller's copy outlives the lock, so locking the vault afterwards resets the stored key but
  // leaves this one with the caller.
  return state_.lock()->vault_key;
}

void Controller::stop_pairing_camera() {
  std::shared_ptr<platform::QrScanHandle> handle;
  {
    auto slot = pairing_camera_scan_.lock();
    handle = std::move(*slot);
    slot->reset();
  }
  if (handle) handle->stop_qr_scan();
}

void Controller::clear_pairing_pin_prompt() {
  // Reset wipes the text: SecureString zeroes its buffer when destroyed.
  pairing_pin_prompt_.lock()->reset();
}

void Controller::clear_vault_prompts() {
  // Each record is moved out under its lock and zeroes itself when dropped
  // after the lock is released.
  {
    std::optional<UnlockedVault> pin_login;
    pin_login.swap(*flow_slots_.pin_unlock_result.lock());
  }
  {
    std::optional<RecoverySession> recovery;
    recovery.swap(*flow_slots_.recovery_session.lock());
  }
  clear_pairing_pin_prompt();
}

std::optional<std::string> Controller::last_status_text() {
  return state_.lock()->last_status;
}

void Controller::set_status(std::string_view text) {
  set_status_string(std::string(text));
}

void Controller::set_status_string(std::string text) {
  {
    auto state = state_.lock();
    state->last_status = text;
  }
  if (services_.ui) services_.ui->show_status_text(text);
}

platform::TaskHandle Controller::spawn_controller_task(boost::asio::awaitable<void> task) {
  auto runtime = platform::Runtime::current();
  // A thread outside any runtime has no current one; services_.runtime must then be set, as it is
  // used unchecked.
  if (!runtime) runtime = services_.runtime;
  return runtime->spawn(std::move(task));
}

void install_vault(Controller& controller, VaultInstall install) {
  auto writer = controller.vault_writer().lock();
  writer->kept_notebook.clear();
  if (install.notebook.has_value()) {
    // Must run before the moves below: it still needs the document and the size of the notebook
    // text.
    writer->kept_notebook.keep(install.document, std::move(install.notebook), install.notebook_json.size());
  }
  auto state = controller.state().lock();
  state->launch_draft = false;
  state->decoy_active = install.decoy;
  state->vault = std::move(install.document);
  state->vault_key = install.key;  // the replaced key zeroes itself
  state->replace_notebook_json(std::move(install.notebook_json), std::move(install.startup_notes_json));
  state->sync_settings = install.decoy ? std::nullopt : std::move(install.sync_settings);
  // Counts even when the same vault is installed again: a ticket taken at generation 4 fails to
  // match at 5, though id and role are equal.
  ++state->vault_generation;
}

void lock_vault_state(Controller& controller) {
  std::optional<platform::TaskHandle> sync_after_save;
  std::optional<platform::TaskHandle> poll;
  std::vector<PendingSave> dropped;
  {
    auto writer = controller.vault_writer().lock();
    writer->kept_notebook.clear();
    auto state = controller.state().lock();
    sync_after_save = std::move(state->sync_after_save_task);
    // A moved-from optional still counts as holding a value, so the reset is what makes the slot
    // read as empty.
    state->sync_after_save_task.reset();
    poll = std::move(state->poll_task);
    state->poll_task.reset();
    state->poll_interval = std::chrono::nanoseconds(0);
    state->closing = false;
    state->launch_draft = true;
    state->open_library_running = false;
    state->decoy_active = false;
    state->vault.reset();
    state->vault_key.reset();
    state->drop_notebook_json();
    state->selected_note_id.reset();
    state->initial_syncing = false;
    state->sync_settings.reset();
    state->last_status.reset();
    state->pending_sync_request.reset();
    ++state->sync_generation;
    ++state->vault_generation;
    // Taking the whole queue is a cheap swap of storage under the lock; wiping each payload is
    // left to the destructors.
    dropped = std::move(state->save_queue);
    state->save_queue.clear();
  }
  // Released outside the locks: the payloads may be large.
  dropped.clear();
  // Aborted only after both locks are released, through handles no longer reachable from the
  // state.
  if (sync_after_save) sync_after_save->abort();
  if (poll) poll->abort();
}

}  // namespace tarnix::desktop
