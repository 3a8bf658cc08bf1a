/*
 * Replaces the open vault with an imported one, or exchanges it with the previous one. The flow
 * obtains the incoming key, asks for confirmation, stops sync and flushes queued edits, then gives
 * a single blocking job both the file writes and the controller switch. Afterwards it carries the
 * unlock settings over, asks for a new PIN where needed, and either starts sync again or reports
 * that it was detached. Until the switch, two guard objects undo the switch flag and the stopped
 * sync on each exit; once they are disarmed, later failures lead to notices or a changed setting,
 * not a rollback.
 */
#include "desktop/flows/vault_import_flow.hpp"

#include "core/sync/own_changes.hpp"

#include "core/util/text_bytes.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/decoy_vault.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_attempts.hpp"
#include "desktop/flows/settings_state.hpp"
#include "desktop/flows/setup_import_branch.hpp"
#include "desktop/flows/unlock_config_store.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "platform/base/paths.hpp"
#include "platform/linux/atomic_file.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/sleep.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::string_view kNoActiveVault = "No active vault.";

// Clears the vault-switch flag on every way out before the switch, a
// dropped task included.
class SwitchFlag {
 public:
  explicit SwitchFlag(std::shared_ptr<Controller> controller) : controller_(std::move(controller)) {}
  SwitchFlag(const SwitchFlag&) = delete;
  SwitchFlag& operator=(const SwitchFlag&) = delete;
  ~SwitchFlag() {
    if (!armed_) return;
    controller_->state().lock()->vault_switch_in_progress = false;
    // The lock above was a temporary that ended with its statement, so the state is not locked by
    // this function while the UI state is published.
    publish_ui_state(*controller_);
  }
  // The switch cleared the flag itself.
  void disarm() { armed_ = false; }

 private:
  // Shared ownership keeps the controller alive for the destructor even when the task is dropped.
  std::shared_ptr<Controller> controller_;
  bool armed_ = true;
};

// Once sync is stopped for the switch, every way out that keeps the old
// vault starts it again: polling, the relay and the sync request dropped.
class StoppedSync {
 public:
  StoppedSync(std::shared_ptr<Controller> controller, bool had_timer,
              std::optional<PendingSyncRequest> pending)
      : controller_(std::move(controller)), had_timer_(had_timer), pending_(pending) {}
  StoppedSync(const StoppedSync&) = delete;
  StoppedSync& operator=(const StoppedSync&) = delete;
  ~StoppedSync() {
    if (!armed_) return;
    const FlowHooks& hooks = controller_->flow_slots().hooks;
    if (hooks.restart_poll_task) hooks.restart_poll_task(*controller_);
    if (hooks.reconnect_relay) hooks.reconnect_relay(*controller_);
    if (!hooks.request_sync) return;
    // A request that was waiting is repeated with its own foreground and background flags. The
    // cancelled timer counts only when no request was waiting.
    if (pending_) {
      hooks.request_sync(*controller_, pending_->foreground, false, pending_->background);
    } else if (had_timer_) {
      // The quiet sync that followed a save was cut short.
      hooks.request_sync(*controller_, false, false, true);
    }
  }
  void merge(std::optional<PendingSyncRequest> more) {
    // Nothing to add leaves pending_ empty, so the timer case in the destructor can still apply.
    if (!more) return;
    if (!pending_) pending_ = PendingSyncRequest{};
    // Flags are joined, not replaced: a foreground request merged with a background one asks for
    // both.
    pending_->foreground = pending_->foreground || more->foreground;
    pending_->background = pending_->background || more->background;
  }
  void disarm() { armed_ = false; }

 private:
  std::shared_ptr<Controller> controller_;
  bool had_timer_ = false;
  std::optional<PendingSyncRequest> pending_;
  bool armed_ = true;
};

// A snapshot from the start of the flow, used for ids, the fingerprint and rewrapping the decoy
// key. The files are not written from it, because edits may still arrive before the flush.
struct OpenVault {
  NotebookVault vault;
  VaultKey key;
};

std::optional<OpenVault> begin_switch(Controller& controller) {
  auto state = controller.state().lock();
  // The checks and the setting of the flag share one lock hold, so two flows cannot both get past
  // this point. A refusal changes nothing, and the caller must clear the flag later, which
  // SwitchFlag does.
  if (state->decoy_active || state->launch_draft || state->closing || state->vault_switch_in_progress ||
      state->sensitive_display_open || !state->vault || !state->vault_key) {
    return std::nullopt;
  }
  state->vault_switch_in_progress = true;
  return OpenVault{*state->vault, *state->vault_key};
}

// The key local unlock holds for the incoming vault, when it opens a payload that checks.
std::optional<VaultKey> local_unlock_key_job(std::shared_ptr<platform::LocalUnlock> local_unlock,
                                             const NotebookVault& incoming) {
  if (!local_unlock || !local_unlock->has_local_unlock_key(incoming.id)) return std::nullopt;
  auto key = release_local_unlock_key(*local_unlock, incoming.id);
  if (!key) return std::nullopt;
  // A key stored under this id need not open this particular document, so it is tried here. Any
  // failure gives no key, and the flow falls back to the recovery phrase.
  auto payload = open_vault_payload(incoming, *key);
  if (!payload || !check_vault_payload(*payload)) return std::nullopt;
  return std::move(*key);
}

std::expected<void, std::string> write_with(const FlowFiles& files, const std::filesystem::path& target,
                                            std::string_view bytes, std::uint64_t limit) {
  // Checked before the target is touched; a document of exactly `limit` bytes still passes.
  if (bytes.size() > limit)
    return std::unexpected(core_error_text(CoreError(CoreErrorKind::VaultFileTooLarge)));
  auto written = platform::write_file_atomically(target, text_bytes(bytes), true, files.atomic);
  if (!written) return std::unexpected(platform::display_platform_error(written.error()));
  return {};
}

struct SwitchInput {
  NotebookVault document;  // the new document
  VaultKey key;            // its key
  bool restoring = false;
  bool keeps_sync = false;
  VaultTicket ticket;  // the open vault after the flush
};

// Blocking. In one vault-writer hold: checks the incoming payload, writes the
// files from the open vault's latest document and switches the controller,
// so that no save of the old vault lands between the files and the switch.
std::expected<void, std::string> write_and_switch_job(Controller& controller, SwitchInput& input) {
  // The payload is opened, checked and encoded before the writer starts, so a wrong key or bad
  // content ends the job with both vault files untouched.
  auto payload = open_vault_payload(input.document, input.key);
  if (!payload) return std::unexpected(core_error_text(payload.error()));
  if (auto checked = check_vault_payload(*payload); !checked)
    return std::unexpected(std::move(checked.error()));
  auto new_bytes = encode_vault_document(input.document);
  if (!new_bytes) return std::unexpected(core_error_text(new_bytes.error()));

  const FlowFiles& files = controller.flow_slots().files;
  const auto& data_dir = controller.services().data_dir;
  const std::uint64_t limit = controller.services().vault_write_limit;
  // The callback gets the open vault's latest document, not the flow's snapshot, so the copy kept
  // as the previous vault includes edits flushed since then.
  auto write = [&](const NotebookVault& latest, const VaultKey&,
                   const std::filesystem::path& main_path) -> std::expected<NotebookVault, std::string> {
    auto current = encode_vault_document(latest);
    if (!current) return std::unexpected(core_error_text(current.error()));
    // With A open and B as the previous vault, restoring first writes the latest A to the main
    // path and then exchanges the files: main becomes B, previous becomes A. The document to
    // restore is already on disk, so it is not written again.
    if (input.restoring) {
      if (auto ok = write_with(files, main_path, *current, limit); !ok) return std::unexpected(ok.error());
      if (auto ok = exchange_vault_files(files, data_dir); !ok) return std::unexpected(ok.error());
    } else {
      auto previous = platform::previous_vault_file_path(data_dir);
      // For an import of B over A, A goes to the previous path before B takes the main path. If
      // the first write fails, the main file has not been touched; in the other order, A could be
      // lost.
      if (auto ok = write_with(files, previous, *current, limit); !ok) return std::unexpected(ok.error());
      if (auto ok = write_with(files, main_path, *new_bytes, limit); !ok) return std::unexpected(ok.error());
    }
    // Ids an earlier version kept beside the replaced vault are no state of the new file.
    remove_old_own_changes_log(platform::own_changes_folder_path(data_dir), latest.id);
    remove_old_own_changes_log(platform::own_changes_folder_path(data_dir), input.document.id);
    return input.document;
  };
  // The checked payload becomes the controller's text as it is, not copied.
  NotebookText notebook_json(std::move(*payload));
  // Moves the payload text out of the enclosing function, so it may run only once. It also clears
  // the switch flag together with setting the new key and text, which is why the flow disarms
  // SwitchFlag after a successful job.
  auto publish = [&](ControllerState& state) {
    state.vault_key = input.key;
    state.replace_notebook_json(std::move(notebook_json));
    state.initial_syncing = input.keeps_sync;
    state.vault_switch_in_progress = false;
    ++state.vault_generation;
  };
  auto switched = write_open_vault(controller, input.ticket, write, publish);
  if (!switched) {
    // A vault that no longer matches the ticket is reported with the fixed text; other errors
    // bring their own.
    return std::unexpected(switched.error().kind == VaultWriteError::Kind::VaultChanged
                               ? std::string(kNoActiveVault)
                               : std::move(switched.error().text));
  }
  return {};
}

// The open vault's configuration made to name the new vault; the decoy's
// admin key wrapped again under the new main key.
UnlockConfig carried_over_config(const UnlockConfig& loaded, const OpenVault& open, const VaultId& new_id,
                                 const VaultKey& new_key) {
  UnlockConfig copy = clone_unlock_config(loaded);
  copy.main.vault_id = new_id;
  // For the same vault id, the PIN slot and the decoy entry carry over unchanged.
  if (new_id == open.vault.id) return copy;
  // PIN slots are created from a vault id and its key, so the old one is of no use for the new
  // vault. The empty slot also makes the flow ask for a PIN.
  copy.main.pin_slot.reset();
  if (copy.decoy) {
    // The decoy's own key does not change; only its wrapping does. It is unwrapped with the old
    // main id and key, then wrapped with the new ones, so the old pair must still be at hand here.
    auto decoy_key =
        unwrap_decoy_admin_key(open.vault.id, open.key, copy.decoy->vault_id, copy.decoy->admin_wrapped_key);
    if (decoy_key) {
      auto wrapped = wrap_decoy_admin_key(new_id, new_key, copy.decoy->vault_id, *decoy_key);
      if (wrapped) copy.decoy->admin_wrapped_key = std::move(*wrapped);
    }
  }
  return copy;
}

// These job builders capture values, so the worker does not depend on the coroutine's locals. The
// kdf is a plain pointer and has to outlive the job.
auto make_decoy_check_job(SecureString pin, UnlockConfig config, const PinKdf* kdf) {
  return [pin = std::move(pin), config = std::move(config), kdf]() {
    return check_pin_against_role_task(pin, config, PinRole::Decoy, *kdf);
  };
}

auto make_slot_job(SecureString pin, VaultId id, VaultKey key, const PinKdf* kdf) {
  return [pin = std::move(pin), id, key, kdf]() -> std::optional<PinSlot> {
    auto slot = create_pin_slot(PinRole::Main, id, key, pin.view(), system_random(), *kdf);
    if (!slot) return std::nullopt;
    return std::move(*slot);
  };
}

auto make_remove_job(std::shared_ptr<platform::LocalUnlock> local_unlock, VaultId id) {
  return [local_unlock, id] {
    if (local_unlock) (void)local_unlock->remove_local_unlock_key(id);
    return true;
  };
}

auto make_enroll_job(std::shared_ptr<platform::LocalUnlock> local_unlock, VaultId id, VaultKey key,
                     bool fallback) {
  return [local_unlock, id, key, fallback] {
    // Without a local unlock this gives false, which the flow handles like a failed enrolment.
    return local_unlock && local_unlock->enroll_local_unlock_key(id, key, fallback).has_value();
  };
}

boost::asio::awaitable<void> notice_save_failed(std::shared_ptr<DialogPort> port, std::string text) {
  co_await show_notice_dialog(std::move(port), std::string(kCouldNotSaveUnlockSettingsTitle), std::move(text),
                              true);
}

// Asks for the new main PIN until one is stored or the user leaves the dialog.
boost::asio::awaitable<void> ask_new_main_pin(std::shared_ptr<Controller> controller, UnlockConfig& config,
                                              VaultKey key) {
  const auto& services = controller->services();
  auto port = services.dialogs;
  // With no dialogs there is no way to ask, and the configuration stays as it was.
  if (!port) co_return;
  const PinKdf* kdf = controller->flow_slots().pin_kdf;
  for (;;) {
    DialogRequest request(SetupMainPinDialog{true});
    auto answer = co_await port->request_dialog(std::move(request));
    auto* text = std::get_if<DialogText>(&answer);
    // Any answer other than text counts as leaving the dialog, and no new PIN is stored.
    if (!text) co_return;
    auto pin = validate_new_pin(text->value.view());
    if (!pin) {
      co_await show_notice_dialog(port, "Invalid PIN", pin_error_text(pin.error()), true);
      continue;
    }
    auto check = make_decoy_check_job(*pin, clone_unlock_config(config), kdf);
    auto is_decoy = co_await platform::run_blocking(*services.blocking, std::move(check));
    // An empty result means the comparison did not complete. The PIN is then not accepted, since
    // it might be the decoy's.
    if (!is_decoy) co_return;
    if (*is_decoy) {
      co_await show_notice_dialog(port, "Choose a different PIN", std::string(kMainPinMustDiffer), true);
      continue;
    }
    auto slot_job = make_slot_job(std::move(*pin), config.main.vault_id, key, kdf);
    auto slot = co_await platform::run_blocking(*services.blocking, std::move(slot_job));
    // The outer optional is empty when the job gave no result, the inner one when the slot could
    // not be created.
    if (!slot || !*slot) co_return;
    // The slot is put into a copy, and config takes it over only after the save succeeded. A
    // failed save thus leaves config without a PIN that the file does not hold.
    UnlockConfig changed = clone_unlock_config(config);
    changed.main.pin_slot = std::move(**slot);
    auto saved = save_unlock_config(*controller, changed);
    if (!saved) {
      // The PIN is not stored: say so and ask again.
      co_await notice_save_failed(port, std::move(saved.error()));
      continue;
    }
    config = std::move(changed);
    co_return;
  }
}

}  // namespace

std::expected<void, std::string> exchange_vault_files(const FlowFiles& files,
                                                      const std::filesystem::path& data_dir) {
  const auto restoring = platform::restoring_vault_file_path(data_dir);
  // The restoring path is the extra name swap_files works with, so it must be free. A file already
  // there ends the exchange before either vault file moves, and so does a failure to find out.
  auto exists = file_exists(files, restoring);
  if (!exists) return std::unexpected(restoring.string() + ": " + io_error_text(exists.error()));
  if (*exists)
    return std::unexpected(restoring.string() + ": " +
                           io_error_text(std::make_error_code(std::errc::file_exists)));
  auto swapped = platform::swap_files(platform::vault_file_path(data_dir),
                                      platform::previous_vault_file_path(data_dir), restoring, files.atomic);
  if (!swapped) return std::unexpected(platform::display_platform_error(swapped.error()));
  return {};
}

boost::asio::awaitable<void> run_vault_import_flow(std::shared_ptr<Controller> controller,
                                                   NotebookVault incoming, bool restoring) {
  // 1. Start.
  std::optional<OpenVault> open = begin_switch(*controller);
  if (!open) co_return;
  // Created before the first co_await, so a task dropped at any suspension still clears the flag.
  SwitchFlag switch_flag(controller);
  publish_ui_state(*controller);
  const auto& services = controller->services();
  auto port = services.dialogs;
  const FlowHooks& hooks = controller->flow_slots().hooks;

  // 2.-3. The incoming key: local unlock first when restoring, else the recovery phrase.
  std::optional<VaultKey> incoming_key;
  bool from_local_unlock = false;
  if (restoring) {
    auto job = [local_unlock = services.local_unlock, incoming] {
      return local_unlock_key_job(local_unlock, incoming);
    };
    auto released = co_await platform::run_blocking(*services.blocking, std::move(job));
    // Two levels again: whether the job gave a result, and whether it found a working key.
    // from_local_unlock is set only when both hold, and later decides whether a new PIN is
    // required.
    if (released && *released) {
      incoming_key = std::move(**released);
      from_local_unlock = true;
    }
  }
  if (!incoming_key) {
    auto unlocked = co_await prompt_recovery_unlock(
        controller, incoming, restoring ? "Unlock previous vault" : "Unlock imported vault",
        "Enter the 12 recovery words (or legacy recovery code) for this vault.", "Unlock", std::nullopt);
    if (!unlocked) co_return;
    incoming_key = std::move(unlocked->key);
  }

  // 4. The new document: an import carries no sync state.
  NotebookVault document = std::move(incoming);
  if (!restoring) {
    auto cleared = clear_vault_sync_state(document, &*incoming_key);
    if (!cleared) {
      co_await show_notice_dialog(port, std::string(kCouldNotOpenTheVault), core_error_text(cleared.error()),
                                  true);
      co_return;
    }
    document = std::move(*cleared);
  }

  // 5.-6. Confirmation.
  ConfirmReplaceVaultDialog confirm;
  confirm.restoring_previous = restoring;
  {
    auto state = controller->state().lock();
    confirm.had_sync = state->sync_settings.has_value();
    // Sync survives when its settings name the incoming vault. With sync set up for vault A,
    // importing another copy of A keeps it, while importing B detaches it.
    confirm.keeps_sync = confirm.had_sync && state->sync_settings->vault_id == document.id;
  }
  {
    auto previous =
        file_exists(controller->flow_slots().files, platform::previous_vault_file_path(services.data_dir));
    // A failed lookup is shown as no previous vault; it does not stop the flow.
    confirm.has_previous_vault = previous && *previous;
  }
  confirm.open_fingerprint = vault_fingerprint(open->vault, open->key);
  confirm.incoming_fingerprint = vault_fingerprint(document, *incoming_key);
  // Read out now, because confirm is moved into the request below and both values are needed after
  // the switch.
  const bool keeps_sync = confirm.keeps_sync;
  const bool had_sync = confirm.had_sync;
  // Without a port nobody can confirm, so the open vault stays.
  if (!port) co_return;
  DialogRequest confirm_request(std::move(confirm));
  auto confirmed = co_await port->request_dialog(std::move(confirm_request));
  auto* yes = std::get_if<DialogConfirmed>(&confirmed);
  if (!yes || !yes->confirmed) co_return;

  // 7. Stop sync; a run still going no longer records its result.
  if (hooks.stop_poll_task) hooks.stop_poll_task(*controller);
  if (hooks.disconnect_relay) hooks.disconnect_relay(*controller);
  std::optional<platform::TaskHandle> timer;
  std::optional<PendingSyncRequest> pending;
  {
    auto state = controller->state().lock();
    // The timer and the waiting request are taken out under the lock, so they are cleared from the
    // state together with the generation change; the abort follows outside the lock.
    timer = std::move(state->sync_after_save_task);
    state->sync_after_save_task.reset();
    pending = state->pending_sync_request;
    state->pending_sync_request.reset();
    ++state->sync_generation;
  }
  if (timer) timer->abort();
  // Nothing suspends between stopping sync and creating this guard. had_timer is read before the
  // handle is reset on the next line.
  StoppedSync stopped(controller, timer.has_value(), pending);
  timer.reset();

  // 8. Wait for a running sync to end.
  for (;;) {
    std::optional<PendingSyncRequest> more;
    bool running = false;
    {
      auto state = controller->state().lock();
      running = state->sync_running.running;
      if (!running) {
        // Collected in the same lock hold that saw the run ended, so a request left during that
        // run is not lost; the guard repeats it if the old vault stays.
        more = state->pending_sync_request;
        state->pending_sync_request.reset();
      }
    }
    if (!running) {
      stopped.merge(more);
      break;
    }
    // The state lock was released at the end of the block above, so it is not held while waiting.
    co_await platform::sleep_for(*services.clock, kSyncWaitStep);
  }

  // 9. Flush the queued edits into the open vault.
  const bool flushed = co_await flush_pending_saves(controller, false);
  std::optional<VaultTicket> ticket;
  {
    auto state = controller->state().lock();
    auto open_ticket = state->open_ticket();
    // The vault may have changed during the waits above. The flow goes on only with a non-decoy
    // ticket for the vault it started from; otherwise it returns and both guards restore the old
    // state.
    if (flushed && open_ticket && !open_ticket->decoy && open_ticket->vault_id == open->vault.id)
      ticket = open_ticket;
  }
  if (!ticket) co_return;

  // 10.-14. Write the files and switch, in one writer job.
  auto input =
      std::make_shared<SwitchInput>(SwitchInput{document, *incoming_key, restoring, keeps_sync, *ticket});
  // The job shares ownership of the input and the controller, so the references it hands on stay
  // valid even if this task is dropped meanwhile.
  auto job = [controller, input] { return write_and_switch_job(*controller, *input); };
  auto switched = co_await platform::run_blocking(*services.blocking, std::move(job));
  // Releases the flow's hold on the job's copies of document and key before any dialog waits for
  // the user.
  input.reset();
  if (!switched || !*switched) {
    std::string text = switched ? std::move(switched->error()) : std::string(kBlockingTaskEnded);
    co_await show_notice_dialog(port, std::string(restoring ? kCouldNotRestoreVault : kCouldNotImportVault),
                                std::move(text), true);
    // Both guards are still armed here, so returning clears the switch flag and starts sync again
    // for the old vault.
    co_return;
  }
  // The new vault is open from here on. Restoring the old sync requests or clearing the flag again
  // would be wrong, so both guards are switched off together.
  switch_flag.disarm();
  stopped.disarm();

  // 13. Carry the unlock settings over to the new vault.
  auto loaded = load_unlock_config(*controller, open->vault.id);
  UnlockConfig config = carried_over_config(loaded.config, *open, document.id, *incoming_key);
  if (loaded.read_error) {
    // The file may hold slots a save would destroy: it is left as it is.
    co_await notice_save_failed(port, std::move(*loaded.read_error));
  } else {
    // The old vault's stored key goes only when the id changes; with the same id, the key belongs
    // to an entry still in use.
    if (document.id != open->vault.id && loaded.config.biometric_target == BiometricTarget::Main) {
      auto remove = make_remove_job(services.local_unlock, open->vault.id);
      (void)co_await platform::run_blocking(*services.blocking, std::move(remove));
    }
    // Saved before the PIN dialog, so a user who leaves that dialog still has settings that name
    // the new vault.
    if (auto saved = save_unlock_config(*controller, config); !saved) {
      co_await notice_save_failed(port, std::move(saved.error()));
    }
  }

  // 15. A new main PIN when the key did not come from this device or the slot is gone.
  const bool need_pin = !(from_local_unlock && document.id == open->vault.id);
  if (need_pin || !config.main.pin_slot) {
    co_await ask_new_main_pin(controller, config, *incoming_key);
    // The target carried over still says Main, but the key has to be enrolled under the new
    // vault's id. This does not depend on whether the user chose a PIN.
    if (config.biometric_target == BiometricTarget::Main && services.local_unlock &&
        services.local_unlock->check_local_unlock_available()) {
      auto enroll = make_enroll_job(services.local_unlock, document.id, *incoming_key,
                                    config.mac_allow_password_fallback);
      auto enrolled = co_await platform::run_blocking(*services.blocking, std::move(enroll));
      if (!enrolled || !*enrolled) {
        // The settings must not point at a key that was not stored, so the target is turned off
        // and saved again.
        config.biometric_target = BiometricTarget::None;
        (void)save_unlock_config(*controller, config);
      }
    }
  }

  // 16. Finish.
  publish_ui_state(*controller);
  if (port) port->refresh_settings_window();
  if (services.ui) services.ui->reload_editor();
  // The disarmed guard no longer restarts anything, so polling, the relay and a sync request are
  // started here. When sync is not kept, this flow leaves them stopped.
  if (keeps_sync) {
    controller->set_status(restoring ? "Previous vault restored. Syncing\xE2\x80\xA6"
                                     : "Vault imported. Merging with S3 / R2\xE2\x80\xA6");
    if (hooks.note_user_activity) hooks.note_user_activity(*controller);
    if (hooks.restart_poll_task) hooks.restart_poll_task(*controller);
    if (hooks.reconnect_relay) hooks.reconnect_relay(*controller);
    if (hooks.request_sync) hooks.request_sync(*controller, true, true, false);
    co_return;
  }
  controller->set_status(restoring ? "Previous vault restored" : "Vault imported");
  // The notice is for a vault that had sync and lost it through the switch; a device without sync
  // settings ends here.
  if (!had_sync || !port) co_return;
  DialogRequest detached(SyncDetachedNoticeDialog{});
  auto answer = co_await port->request_dialog(std::move(detached));
  auto* choice = std::get_if<DialogChoice>(&answer);
  // Only this action opens the settings; any other answer just ends the flow.
  if (choice && choice->action == "open_sync_settings") request_settings_section(*controller, "sync");
}

}  // namespace tarnix::desktop
