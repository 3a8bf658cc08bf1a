/*
 * Carries out the security changes of an open vault: its PIN, the decoy PIN, the decoy vault and
 * the biometric target. A command first copies id, key and decoy flag under the main lock, then
 * loads the unlock configuration, changes that copy in memory and saves it as its last step that
 * can fail. The commands that take a PIN also hold a PIN attempt around the key derivation, and
 * count it as failed when the answer could confirm a guess. The two PIN changes run their slot
 * work as jobs on the blocking pool.
 */
#include "desktop/flows/settings_security.hpp"

#include "core/vault/pin.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/decoy_vault.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_attempts.hpp"
#include "desktop/flows/unlock_config_store.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {
namespace {

constexpr std::string_view kVaultIsLocked = "Vault is locked.";
constexpr std::string_view kDecoyManagementUnavailable = "Decoy management is unavailable.";
constexpr std::string_view kBiometricSettingsUnavailable = "Biometric settings are unavailable.";
constexpr std::string_view kCurrentPinIncorrect = "Current PIN is incorrect.";

// What a command copies under the main lock.
struct OpenVaultCopy {
  VaultId id;
  // May be empty when the caller passed need_key as false, which settings_delete_decoy does. The
  // other commands ask for a key and can dereference it without a test.
  std::optional<VaultKey> key;
  bool decoy = false;
};

// The lock rules: `busy_text` when the draft is up, a close runs or (for the
// decoy-managing commands) the decoy vault is open; "Vault is locked." without
// a vault, or without a key when one is needed.
std::expected<OpenVaultCopy, std::string> copy_open_vault(Controller& controller, std::string_view busy_text,
                                                          bool refuse_decoy, bool need_key) {
  // Held until the return, so id, key and flag belong to the same moment. Callers work on the copy
  // and do not keep the main lock across file access or a co_await.
  auto state = controller.state().lock();
  // Tested before the missing vault, so a running close without a vault answers busy_text.
  // settings_change_pin passes kVaultIsLocked for it, which makes both cases read the same there.
  if (state->launch_draft || state->closing || (refuse_decoy && state->decoy_active)) {
    return std::unexpected(std::string(busy_text));
  }
  if (!state->vault || (need_key && !state->vault_key)) return std::unexpected(std::string(kVaultIsLocked));
  return OpenVaultCopy{state->vault->id, state->vault_key, state->decoy_active};
}

// The configuration for the main vault, or the read error that forbids a save.
std::expected<UnlockConfig, std::string> load_for_change(Controller& controller, const VaultId& id) {
  // A failed read must end the command here, because each caller goes on to save the configuration
  // it gets and would write over settings that could not be read.
  auto loaded = load_unlock_config(controller, id);
  if (loaded.read_error) return std::unexpected(std::move(*loaded.read_error));
  return std::move(loaded.config);
}

// Two answers in one: the configuration to save or the text to show, and whether the current PIN
// was proven. The second is needed apart from the first, since a change can fail after the current
// PIN has opened its slot.
struct PinChange {
  std::expected<UnlockConfig, std::string> config;
  bool current_opened = false;
};

// Opens the slot of the session's own vault with the current PIN, checks that the new PIN does not
// belong to the other vault, then puts `key` into a new slot. `key` is the key of the open vault,
// so it is the decoy's when `decoy` is true. `config` is a private copy and gets the new slot
// after create_pin_slot has succeeded; no failure returns a half-changed configuration.
PinChange change_main_pin_task(const SecureString& current, const SecureString& next, UnlockConfig config,
                               const VaultKey& key, bool decoy, const PinKdf& kdf) {
  if (!decoy) {
    if (!config.main.pin_slot) return {std::unexpected(std::string("Main PIN is not configured.")), false};
    if (!open_pin_slot(PinRole::Main, config.main.vault_id, *config.main.pin_slot, current.view(), kdf)) {
      return {std::unexpected(std::string(kCurrentPinIncorrect)), false};
    }
    // Comes after the current PIN has opened, so someone who does not know that PIN gets
    // kCurrentPinIncorrect and learns nothing about the decoy PIN.
    if (pin_matches_role(config, PinRole::Decoy, next.view(), kdf)) {
      return {std::unexpected(std::string(kMainPinMustDiffer)), true};
    }
    auto slot = create_pin_slot(PinRole::Main, config.main.vault_id, key, next.view(), system_random(), kdf);
    if (!slot) return {std::unexpected(pin_error_text(slot.error())), true};
    config.main.pin_slot = std::move(*slot);
    return {std::move(config), true};
  }
  if (!config.decoy) return {std::unexpected(std::string("Could not update PIN.")), false};
  if (!open_pin_slot(PinRole::Decoy, config.decoy->vault_id, config.decoy->pin_slot, current.view(), kdf)) {
    return {std::unexpected(std::string(kCurrentPinIncorrect)), false};
  }
  // Without a main slot there is no PIN to collide with. The text does not say which PIN is in the
  // way, as this session shows the decoy vault. current_opened is true here, yet the caller still
  // counts the attempt, because it counts each finished derivation of a decoy session.
  if (config.main.pin_slot &&
      open_pin_slot(PinRole::Main, config.main.vault_id, *config.main.pin_slot, next.view(), kdf)) {
    return {std::unexpected(std::string("Please choose a different PIN.")), true};
  }
  auto slot = create_pin_slot(PinRole::Decoy, config.decoy->vault_id, key, next.view(), system_random(), kdf);
  if (!slot) return {std::unexpected(pin_error_text(slot.error())), true};
  config.decoy->pin_slot = std::move(*slot);
  return {std::move(config), true};
}

// Runs in a main session, where the decoy key is not at hand: it is unwrapped from
// admin_wrapped_key with the main vault's id and key, so the old decoy PIN is not asked for.
// Returns the slot alone; the caller puts it into its own configuration.
std::expected<PinSlot, std::string> change_decoy_pin_task(const SecureString& next,
                                                          const UnlockConfig& config, const VaultId& main_id,
                                                          const VaultKey& main_key, const PinKdf& kdf) {
  if (!config.decoy) return std::unexpected(std::string("Decoy vault is not enabled."));
  // The caller recognises this failure by its text and counts a failed attempt for it. Returning
  // another text here would silently end that count.
  if (pin_matches_role(config, PinRole::Main, next.view(), kdf)) {
    return std::unexpected(std::string(kDecoyPinMustDiffer));
  }
  auto decoy_key =
      unwrap_decoy_admin_key(main_id, main_key, config.decoy->vault_id, config.decoy->admin_wrapped_key);
  if (!decoy_key) return std::unexpected(std::string(kCouldNotUnwrapDecoyKey));
  auto slot =
      create_pin_slot(PinRole::Decoy, config.decoy->vault_id, *decoy_key, next.view(), system_random(), kdf);
  if (!slot) return std::unexpected(pin_error_text(slot.error()));
  return std::move(*slot);
}

// Jobs are built outside the coroutines: GCC 12 destroys values moved into a
// lambda made inside a co_await expression twice.
auto make_change_pin_job(SecureString current, SecureString next, UnlockConfig config, VaultKey key,
                         bool decoy, const PinKdf* kdf) {
  // The secrets are owned by the closure, but `kdf` is kept as a pointer, so the object behind it
  // must outlive the job.
  return [current = std::move(current), next = std::move(next), config = std::move(config), key, decoy,
          kdf]() { return change_main_pin_task(current, next, config, key, decoy, *kdf); };
}

auto make_change_decoy_pin_job(SecureString next, UnlockConfig config, VaultId main_id, VaultKey main_key,
                               const PinKdf* kdf) {
  return [next = std::move(next), config = std::move(config), main_id, main_key, kdf]() {
    return change_decoy_pin_task(next, config, main_id, main_key, *kdf);
  };
}

}  // namespace

boost::asio::awaitable<FlowReply> settings_change_pin(std::shared_ptr<Controller> controller,
                                                      std::string current_pin, std::string new_pin) {
  // The arguments are plain strings, so each is overwritten as soon as its protected or validated
  // form exists, ahead of the first return.
  const SecureString current(current_pin);
  secure_zero(current_pin.data(), current_pin.size());
  auto valid = validate_new_pin(new_pin);
  secure_zero(new_pin.data(), new_pin.size());

  auto open = copy_open_vault(*controller, kVaultIsLocked, false, true);
  if (!open) co_return std::unexpected(std::move(open.error()));
  VaultId config_id = open->id;
  // The configuration is loaded by the main vault's id, while open->id is the decoy's in a decoy
  // session. The main vault file is read for its id alone, which takes no key.
  if (open->decoy) {
    auto main = read_vault_with(controller->flow_slots().files,
                                vault_file_path(controller->services().data_dir, false));
    if (!main)
      co_return std::unexpected(std::string(kCouldNotReadVaultConfig) + core_error_text(main.error()));
    config_id = main->id;
  }
  auto config = load_for_change(*controller, config_id);
  if (!config) co_return std::unexpected(std::move(config.error()));
  // Reported after the lock and configuration errors, but before begin_pin_try, so a malformed PIN
  // takes no attempt.
  if (!valid) co_return std::unexpected(pin_error_text(valid.error()));

  auto attempt = co_await begin_pin_try(*controller);
  if (!attempt) co_return std::unexpected(std::move(attempt.error()));
  // The configuration moves into the job and comes back changed in the result; `config` must not
  // be used below this point.
  auto job = make_change_pin_job(current, std::move(*valid), std::move(*config), *open->key, open->decoy,
                                 controller->flow_slots().pin_kdf);
  auto changed = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
  if (!changed) co_return std::unexpected(std::string(kBlockingTaskEnded));
  // A session's own PIN change whose current PIN opened is no guess; every
  // other derivation here could be one.
  if (open->decoy || !changed->current_opened) count_failed_pin_attempt(*controller);
  // The count above is made while the attempt is still held. The save below derives nothing from a
  // PIN and can run after the release.
  attempt->release();
  if (!changed->config) co_return std::unexpected(std::move(changed->config.error()));
  if (auto saved = save_unlock_config(*controller, *changed->config); !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  controller->set_status("PIN updated");
  co_return json::Value();
}

boost::asio::awaitable<FlowDone> settings_change_decoy_pin(std::shared_ptr<Controller> controller,
                                                           std::string new_decoy_pin) {
  auto valid = validate_new_pin(new_decoy_pin);
  secure_zero(new_decoy_pin.data(), new_decoy_pin.size());
  auto open = copy_open_vault(*controller, kDecoyManagementUnavailable, true, true);
  if (!open) co_return std::unexpected(std::move(open.error()));
  auto config = load_for_change(*controller, open->id);
  if (!config) co_return std::unexpected(std::move(config.error()));
  if (!valid) co_return std::unexpected(pin_error_text(valid.error()));

  auto attempt = co_await begin_pin_try(*controller);
  if (!attempt) co_return std::unexpected(std::move(attempt.error()));
  // The job gets a copy of the configuration, since the original is still needed to take the new
  // slot and be saved.
  auto job = make_change_decoy_pin_job(std::move(*valid), *config, open->id, *open->key,
                                       controller->flow_slots().pin_kdf);
  auto slot = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
  if (!slot) co_return std::unexpected(std::string(kBlockingTaskEnded));
  // This result reveals that the new PIN equals the main PIN, so it counts as a guess at it. A
  // failed unwrap or slot creation says nothing about the main PIN and is not counted.
  if (!*slot && slot->error() == kDecoyPinMustDiffer) count_failed_pin_attempt(*controller);
  attempt->release();
  if (!*slot) co_return std::unexpected(std::move(slot->error()));
  // The outer value is the pool's answer and the inner one the task's. config->decoy is set here,
  // because the task fails without it.
  config->decoy->pin_slot = std::move(**slot);
  if (auto saved = save_unlock_config(*controller, *config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  controller->set_status("Decoy PIN updated");
  co_return FlowDone{};
}

// Until decoy_pin is moved into create_decoy_vault, each return has to zero it first; a new early
// return needs the same line.
boost::asio::awaitable<FlowDone> settings_enable_decoy(std::shared_ptr<Controller> controller,
                                                       std::string decoy_pin) {
  auto open = copy_open_vault(*controller, kDecoyManagementUnavailable, true, true);
  if (!open) {
    secure_zero(decoy_pin.data(), decoy_pin.size());
    co_return std::unexpected(std::move(open.error()));
  }
  auto config = load_for_change(*controller, open->id);
  if (!config) {
    secure_zero(decoy_pin.data(), decoy_pin.size());
    co_return std::unexpected(std::move(config.error()));
  }
  // The configuration alone does not prove a usable decoy. If it names one but the vault file is
  // gone, the command goes on and creates the decoy afresh; with both present it refuses.
  if (config->decoy) {
    auto exists =
        file_exists(controller->flow_slots().files, vault_file_path(controller->services().data_dir, true));
    if (!exists) {
      secure_zero(decoy_pin.data(), decoy_pin.size());
      co_return std::unexpected(std::string(kCouldNotReadVault) + io_error_text(exists.error()));
    }
    if (*exists) {
      secure_zero(decoy_pin.data(), decoy_pin.size());
      co_return std::unexpected(std::string("Decoy vault is already enabled."));
    }
  }
  // The format check first, so that a malformed PIN neither waits nor counts.
  if (auto valid = validate_new_pin(decoy_pin); !valid) {
    secure_zero(decoy_pin.data(), decoy_pin.size());
    co_return std::unexpected(pin_error_text(valid.error()));
  }
  auto attempt = co_await begin_pin_try(*controller);
  if (!attempt) {
    secure_zero(decoy_pin.data(), decoy_pin.size());
    co_return std::unexpected(std::move(attempt.error()));
  }
  auto key = co_await create_decoy_vault(controller, open->id, std::move(decoy_pin), *config, *open->key);
  if (!key && key.error() == kDecoyPinMustDiffer) count_failed_pin_attempt(*controller);
  attempt->release();
  if (!key) co_return std::unexpected(std::move(key.error()));
  if (auto saved = save_unlock_config(*controller, *config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  controller->set_status("Decoy vault enabled");
  co_return FlowDone{};
}

// Needs the main vault open but not its key, as nothing is decrypted. The edits to `config` stay
// in memory until the file is gone, so a failed removal leaves the stored configuration naming the
// decoy.
boost::asio::awaitable<FlowDone> settings_delete_decoy(std::shared_ptr<Controller> controller) {
  auto open = copy_open_vault(*controller, kDecoyManagementUnavailable, true, false);
  if (!open) co_return std::unexpected(std::move(open.error()));
  auto config = load_for_change(*controller, open->id);
  if (!config) co_return std::unexpected(std::move(config.error()));
  const auto& services = controller->services();
  // Has to run before config->decoy is reset, which drops the vault id it needs. Its result is
  // ignored, so a key that cannot be removed does not stop the deletion.
  if (config->decoy && services.local_unlock)
    (void)services.local_unlock->remove_local_unlock_key(config->decoy->vault_id);
  if (config->biometric_target == BiometricTarget::Decoy) config->biometric_target = BiometricTarget::None;
  config->decoy.reset();
  const FlowFiles& files = controller->flow_slots().files;
  const auto decoy_path = vault_file_path(services.data_dir, true);
  auto exists = file_exists(files, decoy_path);
  if (!exists) co_return std::unexpected(std::string(kCouldNotReadVault) + io_error_text(exists.error()));
  if (*exists) {
    // A file that vanished between the check and the removal counts as deleted.
    if (auto ec = files.remove(decoy_path); ec && ec != std::errc::no_such_file_or_directory) {
      co_return std::unexpected("Could not delete decoy vault file: " + io_error_text(ec));
    }
  }
  // If this save fails, the stored configuration still names a decoy without a file.
  // build_settings_state shows that as not enabled, and the deletion can be repeated, since a
  // missing file is skipped.
  if (auto saved = save_unlock_config(*controller, *config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  controller->set_status("Decoy vault deleted");
  co_return FlowDone{};
}

boost::asio::awaitable<FlowDone> settings_set_biometric(std::shared_ptr<Controller> controller,
                                                        BiometricTarget target,
                                                        bool allow_password_fallback) {
  auto open = copy_open_vault(*controller, kBiometricSettingsUnavailable, true, true);
  if (!open) co_return std::unexpected(std::move(open.error()));
  auto& local_unlock = controller->services().local_unlock;
  // Turning biometrics off is allowed on a device without local unlock; pointing them at a vault
  // is not.
  if (target != BiometricTarget::None && (!local_unlock || !local_unlock->check_local_unlock_available())) {
    co_return std::unexpected(std::string("Biometric unlock is unavailable on this device."));
  }
  auto config = load_for_change(*controller, open->id);
  if (!config) co_return std::unexpected(std::move(config.error()));
  // Filled for the decoy target alone. The session holds the main key, so the decoy's has to be
  // unwrapped first.
  std::optional<VaultKey> decoy_key;
  if (target == BiometricTarget::Decoy) {
    if (!config->decoy)
      co_return std::unexpected(std::string("Enable the decoy vault before targeting biometrics at it."));
    auto unwrapped = unwrap_decoy_admin_key(open->id, *open->key, config->decoy->vault_id,
                                            config->decoy->admin_wrapped_key);
    if (!unwrapped) co_return std::unexpected(std::string(kCouldNotUnwrapDecoyKey));
    decoy_key = std::move(*unwrapped);
  }
  // Kept until after the save: the configuration is saved even when setting the target failed, and
  // a save error is reported in place of the targeting error.
  FlowDone targeted;
  if (local_unlock) {
    targeted = set_local_unlock_target(*local_unlock, *config, *open->key, decoy_key, target,
                                       allow_password_fallback);
  } else {
    // Reached with the target None, as the availability check above has turned the other targets
    // away.
    config->biometric_target = BiometricTarget::None;
    config->mac_allow_password_fallback = allow_password_fallback;
  }
  if (auto saved = save_unlock_config(*controller, *config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  co_return targeted;
}

}  // namespace tarnix::desktop
