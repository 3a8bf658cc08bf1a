/*
 * Decides how the vault is opened and hands over to the flow that does it. Without a main vault
 * file the user picks a way to set one up; a vault without a PIN slot is opened by the device's
 * stored key or the recovery phrase and must get a PIN; one with a PIN slot goes to the login
 * loop. Each way ends in the same kind of outcome: an unlocked vault, nothing when the user
 * leaves, or a failure text. Failed reads of the vault, its settings or the old notes stop the
 * flow rather than count as absence, as set-up could otherwise write over or pass by existing
 * data.
 */
#include "desktop/flows/open_library_flow.hpp"

#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/interrupted_exchange.hpp"
#include "desktop/flows/login_loop.hpp"
#include "desktop/flows/new_vault_flow.hpp"
#include "desktop/flows/pin_setup_flow.hpp"
#include "desktop/flows/unlock_config_store.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "platform/base/paths.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {
namespace {

// The key the device's local unlock holds for the vault, when it opens it;
// every failure is silent.
boost::asio::awaitable<std::optional<VaultKey>> try_stored_key(std::shared_ptr<Controller> controller,
                                                               const NotebookVault& vault) {
  const auto& services = controller->services();
  if (!services.local_unlock || !services.local_unlock->has_local_unlock_key(vault.id))
    co_return std::nullopt;
  // The release runs on the blocking pool, so a slow answer from the device does not hold up the
  // coroutine's thread. `vault` is a reference used again after this wait, so the caller must keep
  // it alive until the result is in.
  auto job = make_release_job(services.local_unlock, vault.id);
  auto released = co_await platform::run_blocking(*services.blocking, std::move(job));
  // Two layers can be empty: the outer when the pool job gave no result, the inner when no key was
  // released.
  if (!released || !*released) co_return std::nullopt;
  // The key is tried on the vault before it is handed on; one that no longer fits counts as no
  // key, and the caller asks for the recovery phrase instead.
  auto payload = open_vault_payload(vault, **released);
  if (!payload || !check_vault_payload(*payload)) co_return std::nullopt;
  co_return std::move(**released);
}

// A vault without a main PIN on this device gets one before it opens.
boost::asio::awaitable<UnlockOutcome> upgrade_legacy_vault(std::shared_ptr<Controller> controller,
                                                           NotebookVault vault) {
  std::optional<VaultKey> key = co_await try_stored_key(controller, vault);
  if (!key) {
    auto entry = co_await prompt_recovery_unlock(controller, vault, std::string(kLegacyUpgradeTitle),
                                                 std::string(kLegacyUpgradeSubtitle), "Unlock", std::nullopt);
    if (!entry) co_return std::nullopt;
    key = std::move(entry->key);
  }
  // Opened here for both ways of getting the key, since the stored-key check hands back the key
  // alone and not the payload it read.
  auto payload = open_vault_payload(vault, *key);
  if (!payload)
    co_return std::unexpected(std::string(kCouldNotUnlockVault) + core_error_text(payload.error()));
  if (auto checked = check_vault_payload(*payload); !checked) co_return std::unexpected(checked.error());
  // The right key is not enough: if the user leaves the PIN step, the vault stays closed and the
  // next open starts here again.
  auto done = co_await run_pin_setup_flow(controller, vault, *key, true);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (!*done) co_return std::nullopt;
  co_return UnlockedVault{std::move(*payload), std::move(vault), std::move(*key), false};
}

boost::asio::awaitable<UnlockOutcome> run_setup_choice(std::shared_ptr<Controller> controller,
                                                       LibrarySetupBranches branches) {
  const auto& services = controller->services();
  // An unknown answer must not pass for "no notes": the new vault would then be sealed empty and
  // the old notes left out of it.
  auto legacy = file_exists(controller->flow_slots().files, platform::notes_json_path(services.data_dir));
  if (!legacy)
    co_return std::unexpected(std::string(kCouldNotReadExistingNotes) + io_error_text(legacy.error()));
  const bool has_legacy_notes = *legacy;
  auto port = services.dialogs;
  if (!port) co_return std::nullopt;
  DialogRequest request(SetupVaultDialog{has_legacy_notes});
  auto answer = co_await port->request_dialog(std::move(request));
  // An answer of another kind than a choice gives null here and counts as leaving the dialog.
  const auto* choice = std::get_if<DialogChoice>(&answer);
  if (!choice) co_return std::nullopt;
  if (choice->action == "create") co_return co_await run_new_vault_flow(controller, has_legacy_notes);
  // With old notes on disk only "create" goes on, the one way here that takes them into the vault;
  // any other choice opens nothing, even if its branch is bound.
  if (has_legacy_notes) co_return std::nullopt;
  // A choice without a bound branch opens nothing.
  if (choice->action == "import_vault" && branches.import_vault)
    co_return co_await branches.import_vault(controller);
  if (choice->action == "join_sync" && branches.join_sync) co_return co_await branches.join_sync(controller);
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<UnlockOutcome> run_open_library_flow(std::shared_ptr<Controller> controller,
                                                            LibrarySetupBranches branches) {
  const auto& services = controller->services();
  const FlowFiles& files = controller->flow_slots().files;
  // Has to come before the look for the main file below, so that the choice between set-up and
  // login rests on the finished exchange and not on a state halfway through it.
  if (auto repaired = finish_interrupted_exchange(files, services.data_dir); !repaired)
    co_return std::unexpected(std::move(repaired.error()));

  const auto main_path = vault_file_path(services.data_dir, false);
  // Only "not found" means this device has no vault: any other failure must
  // not lead to a set-up that would write a new one.
  auto exists = file_exists(files, main_path);
  if (!exists) co_return std::unexpected(std::string(kCouldNotReadVault) + io_error_text(exists.error()));
  if (!*exists) co_return co_await run_setup_choice(controller, std::move(branches));

  auto vault = read_vault_with(files, main_path);
  if (!vault) co_return std::unexpected(std::string(kCouldNotReadVault) + core_error_text(vault.error()));
  auto loaded = load_unlock_config(*controller, vault->id);
  // An unreadable settings file may hold the PIN slot: asking for the
  // recovery phrase and then a new PIN would overwrite it.
  if (loaded.read_error) co_return std::unexpected(std::move(*loaded.read_error));
  // The settings were read without error at this point, so a missing slot really means that no
  // main PIN is stored for this vault.
  if (!loaded.config.main.pin_slot) co_return co_await upgrade_legacy_vault(controller, std::move(*vault));
  co_return co_await run_login_loop(controller, std::move(*vault));
}

// The returned function can be called more than once: each call copies the branches into the
// coroutine's own parameter, so a running flow does not depend on the function object staying
// alive.
UnlockFlow make_open_library_flow(LibrarySetupBranches branches) {
  return [branches = std::move(branches)](std::shared_ptr<Controller> controller) {
    return run_open_library_flow(std::move(controller), branches);
  };
}

}  // namespace tarnix::desktop
