/*
 * Walks the user through main PIN, optional decoy vault and biometric target, in that order, with
 * one UnlockConfig carried through all three stages. Each stage saves the config before the next
 * begins, so a later failure or cancel leaves the earlier choices on disk. Key derivation runs on
 * the blocking pool, and its results come back to the coroutine, which alone changes the config. A
 * decoy key made in the second stage is kept for the third, where the local unlock may need it.
 */
#include "desktop/flows/pin_setup_flow.hpp"

#include "core/vault/pin.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/decoy_vault.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_attempts.hpp"
#include "desktop/flows/unlock_config_store.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {
namespace {

// Jobs are built outside the coroutines: GCC 12 destroys values moved into a
// lambda made inside a co_await expression twice.
auto make_decoy_check_job(SecureString pin, UnlockConfig config, const PinKdf* kdf) {
  // The job keeps only a pointer to the KDF, so the KDF has to outlive the job; the PIN and the
  // config are owned by the closure.
  return [pin = std::move(pin), config = std::move(config), kdf]() {
    return check_pin_against_role_task(pin, config, PinRole::Decoy, *kdf);
  };
}

auto make_slot_job(SecureString pin, VaultId id, VaultKey key, const PinKdf* kdf) {
  return [pin = std::move(pin), id, key, kdf]() -> std::expected<PinSlot, std::string> {
    auto slot = create_pin_slot(PinRole::Main, id, key, pin.view(), system_random(), *kdf);
    if (!slot) return std::unexpected(pin_error_text(slot.error()));
    return std::move(*slot);
  };
}

// Reduces the dialog's answer to a target and whether password fallback is allowed. A plain choice
// carries no fallback setting, so it counts as false; an unknown action or a closed dialog means
// no biometric target.
std::pair<BiometricTarget, bool> biometric_answer(const DialogResponse& answer) {
  if (const auto* config = std::get_if<DialogBiometricConfig>(&answer)) {
    return {config->target, config->allow_password_fallback};
  }
  if (const auto* choice = std::get_if<DialogChoice>(&answer)) {
    if (choice->action == "main") return {BiometricTarget::Main, false};
    if (choice->action == "decoy") return {BiometricTarget::Decoy, false};
  }
  return {BiometricTarget::None, false};
}

}  // namespace

boost::asio::awaitable<PinSetupOutcome> run_pin_setup_flow(std::shared_ptr<Controller> controller,
                                                           NotebookVault document, VaultKey main_key,
                                                           bool is_legacy_upgrade) {
  const auto& services = controller->services();
  auto port = services.dialogs;
  const PinKdf* kdf = controller->flow_slots().pin_kdf;
  auto loaded = load_unlock_config(*controller, document.id);
  // A settings file that exists but cannot be read may hold slots a save
  // would destroy.
  if (loaded.read_error) co_return std::unexpected(std::move(*loaded.read_error));
  UnlockConfig config = std::move(loaded.config);

  for (;;) {
    DialogRequest request(SetupMainPinDialog{is_legacy_upgrade});
    auto answer = co_await port->request_dialog(std::move(request));
    auto* text = std::get_if<DialogText>(&answer);
    // Leaving here ends the flow before this run has saved anything, unlike a cancel in the later
    // dialogs, which keeps the main PIN.
    if (!text) co_return false;
    auto pin = validate_new_pin(text->value.view());
    if (!pin) {
      co_await show_notice_dialog(port, "Invalid PIN", pin_error_text(pin.error()), true);
      continue;
    }
    // The main PIN must not open the decoy slot as well, or one PIN would stand for two vaults.
    // The job gets a copy because the same PIN is still needed to build the main slot.
    auto check = make_decoy_check_job(*pin, config, kdf);
    auto is_decoy = co_await platform::run_blocking(*services.blocking, std::move(check));
    if (!is_decoy) co_return std::unexpected(std::string(kBlockingTaskEnded));
    if (*is_decoy) {
      co_await show_notice_dialog(port, "Choose a different PIN", std::string(kMainPinMustDiffer), true);
      continue;
    }
    auto slot_job = make_slot_job(std::move(*pin), config.main.vault_id, main_key, kdf);
    auto slot = co_await platform::run_blocking(*services.blocking, std::move(slot_job));
    if (!slot) co_return std::unexpected(std::string(kBlockingTaskEnded));
    // There are two layers of failure: the outer one means the pool did not finish the task, the
    // inner one carries the text from create_pin_slot.
    if (!*slot) co_return std::unexpected(std::move(slot->error()));
    config.main.pin_slot = std::move(**slot);
    // The new slot counts only once it is on disk. A failed save ends the flow instead of asking
    // again, since another PIN would not help.
    if (auto saved = save_unlock_config(*controller, config); !saved)
      co_return std::unexpected(std::move(saved.error()));
    break;
  }

  std::optional<VaultKey> decoy_key;
  // An existing decoy is left as it is, and decoy_key then stays empty until the biometric stage
  // asks for it.
  if (!config.decoy) {
    for (;;) {
      DialogRequest request(SetupDecoyVaultDialog{});
      auto answer = co_await port->request_dialog(std::move(request));
      auto* text = std::get_if<DialogText>(&answer);
      // Declining the decoy is a normal outcome: the flow goes on to the biometric stage without a
      // decoy key.
      if (!text) break;
      auto made = co_await create_decoy_vault(controller, document.id, std::string(text->value.view()),
                                              config, main_key);
      if (!made) {
        co_await show_notice_dialog(port, "Could not set up decoy PIN", std::move(made.error()), true);
        continue;
      }
      if (auto saved = save_unlock_config(*controller, config); !saved)
        co_return std::unexpected(std::move(saved.error()));
      decoy_key = std::move(*made);
      break;
    }
  }

  auto& local_unlock = services.local_unlock;
  if (!local_unlock || !local_unlock->check_local_unlock_available()) {
    // Without a usable local unlock the target is reset to None, so the saved config does not
    // point at an unlock this device cannot offer. Keys are cleared only when there is a local
    // unlock object to clear them from.
    if (local_unlock) clear_local_unlock_keys(*local_unlock, config, document.id);
    config.biometric_target = BiometricTarget::None;
    if (auto saved = save_unlock_config(*controller, config); !saved)
      co_return std::unexpected(std::move(saved.error()));
    co_return true;
  }
  bool has_decoy = false;
  if (config.decoy) {
    // A decoy entry in the config is not enough to offer it: the vault file must exist too, and a
    // failed existence check counts as no decoy.
    auto exists = file_exists(controller->flow_slots().files, vault_file_path(services.data_dir, true));
    has_decoy = exists && *exists;
  }
  DialogRequest request(SetupBiometricTargetDialog{has_decoy, false});
  auto answer = co_await port->request_dialog(std::move(request));
  auto [target, fallback] = biometric_answer(answer);
  // For a decoy set up in an earlier run, its key is recovered from the admin-wrapped copy with
  // the main key. If that fails, decoy_key stays empty and set_local_unlock_target has to deal
  // with the missing key.
  if (target == BiometricTarget::Decoy && !decoy_key && config.decoy) {
    auto unwrapped = unwrap_decoy_admin_key(document.id, main_key, config.decoy->vault_id,
                                            config.decoy->admin_wrapped_key);
    if (unwrapped) decoy_key = std::move(*unwrapped);
  }
  auto targeted = set_local_unlock_target(*local_unlock, config, main_key, decoy_key, target, fallback);
  if (auto saved = save_unlock_config(*controller, config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  // Checked after the save because the PIN already works: a biometric failure is only a notice,
  // and the flow still reports success.
  if (!targeted) {
    co_await show_notice_dialog(port, "Could not enable biometric unlock",
                                "PIN unlock is active. " + targeted.error(), true);
  }
  co_return true;
}

}  // namespace tarnix::desktop
