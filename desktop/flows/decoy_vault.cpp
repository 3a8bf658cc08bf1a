/*
 * Makes the decoy vault and checks that a candidate decoy PIN does not open the main vault's PIN
 * slot. The coroutines validate the PIN, pack the derivations and the file write into jobs for the
 * blocking pool, and turn each job's outcome into a key, a null reply or an error text. Creation
 * hands its result over through the caller's configuration, which changes in memory only after the
 * vault file is written. The dialog check works on a snapshot of the controller's state and is
 * tied to the PIN attempt counter.
 */
#include "desktop/flows/decoy_vault.hpp"

#include "core/records/notebook_state.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_attempts.hpp"
#include "desktop/flows/unlock_config_store.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {
namespace {

// Jobs are built outside the coroutines: GCC 12 destroys values moved into a
// lambda made inside a co_await expression twice.
auto make_role_check_job(SecureString pin, UnlockConfig config, PinRole role, const PinKdf* kdf) {
  // The job owns its PIN and configuration, so it does not depend on the coroutine's locals. The
  // kdf is only borrowed and must outlive the job.
  return [pin = std::move(pin), config = std::move(config), role, kdf]() {
    return check_pin_against_role_task(pin, config, role, *kdf);
  };
}

auto make_create_job(std::string json, SecureString pin, std::filesystem::path target, VaultId main_id,
                     VaultKey main_key, const PinKdf* kdf, platform::AtomicFileSeams seams) {
  // The main key is captured by value and lives in the job until the job is destroyed; as above,
  // only the kdf is a borrowed pointer.
  return [json = std::move(json), pin = std::move(pin), target = std::move(target), main_id, main_key, kdf,
          seams = std::move(seams)]() {
    return create_decoy_vault_task(json, pin, target, main_id, main_key, *kdf, seams);
  };
}

}  // namespace

bool check_pin_against_role_task(const SecureString& pin, const UnlockConfig& config, PinRole role,
                                 const PinKdf& kdf) {
  return pin_matches_role(config, role, pin.view(), kdf);
}

std::expected<NewDecoyVault, std::string> create_decoy_vault_task(std::string_view notebook_json,
                                                                  const SecureString& pin,
                                                                  const std::filesystem::path& target,
                                                                  const VaultId& main_id,
                                                                  const VaultKey& main_key, const PinKdf& kdf,
                                                                  const platform::AtomicFileSeams& seams) {
  // The decoy gets a fresh key of its own. The main key is used further down to wrap this one and
  // never encrypts the decoy's notes.
  const VaultKey key = new_vault_key();
  // Only the vault in this result is used below; nothing else it holds reaches the caller.
  auto created = create_vault_with_new_phrase(text_bytes(notebook_json), key);
  if (!created) return std::unexpected("Could not create decoy vault: " + core_error_text(created.error()));
  auto encoded = encode_vault_document(created->vault);
  if (!encoded)
    return std::unexpected("Could not serialize decoy vault: " + core_error_text(encoded.error()));
  const VaultId decoy_id = created->vault.id;
  // The slot ties the PIN to this vault id and key under the decoy role, so it has to be made
  // after the id is known.
  auto slot = create_pin_slot(PinRole::Decoy, decoy_id, key, pin.view(), system_random(), kdf);
  if (!slot) return std::unexpected(pin_error_text(slot.error()));
  // Both ids and both keys go into the wrapping. A failure here still comes before the write, so
  // no file is left without an entry for it.
  auto wrapped = wrap_decoy_admin_key(main_id, main_key, decoy_id, key);
  if (!wrapped) return std::unexpected(core_error_text(wrapped.error()));
  // The only step that touches the disk. Encoding, slot and wrapping are all finished by now, so
  // no later step can report a failure for a file already written.
  auto written = platform::write_file_atomically(target, text_bytes(*encoded), true, seams);
  if (!written) {
    return std::unexpected("Could not save decoy vault: " +
                           platform::display_platform_error(written.error()));
  }
  // The plain key travels beside the entry, not in it: the entry is what goes into the
  // configuration and carries just the id, the slot and the wrapped key.
  return NewDecoyVault{DecoyUnlockEntry{decoy_id, std::move(*slot), std::move(*wrapped)}, key};
}

// The configuration is a reference used after two suspensions, so the caller must keep it alive
// until the awaitable completes. The other arguments are held by value in the coroutine.
boost::asio::awaitable<std::expected<VaultKey, std::string>> create_decoy_vault(
    std::shared_ptr<Controller> controller, VaultId main_id, std::string pin, UnlockConfig& config,
    VaultKey main_key) {
  auto valid = validate_new_pin(pin);
  // Wipes the plain string before the first suspension, whether or not the format was valid. From
  // here on the PIN exists in this coroutine only as the validated copy.
  secure_zero(pin.data(), pin.size());
  if (!valid) co_return std::unexpected(pin_error_text(valid.error()));

  const auto& services = controller->services();
  const PinKdf* kdf = controller->flow_slots().pin_kdf;
  // The PIN and the configuration are copied here, not moved: the PIN is needed again for the new
  // slot, and the configuration still has to receive the new entry.
  auto check_job = make_role_check_job(*valid, config, PinRole::Main, kdf);
  auto matches = co_await platform::run_blocking(*services.blocking, std::move(check_job));
  // The outer result tells whether the job delivered anything, the inner one whether the PIN
  // opened the main slot. The outer must be tested before the inner is read.
  if (!matches) co_return std::unexpected(std::string(kBlockingTaskEnded));
  // Equality is found by trying the PIN on the main slot, as there is no plain main PIN to compare
  // with. Stopping here leaves both the disk and the configuration as they were.
  if (*matches) co_return std::unexpected(std::string(kDecoyPinMustDiffer));

  // Without a system information service the welcome note is made with an empty device name.
  const std::string device = services.system_info ? services.system_info->get_device_name() : std::string();
  const auto now = static_cast<std::int64_t>(now_unix_millis(services.clock->wall_now()));
  std::string json;
  write_notebook_state_json(welcome_notebook_state(device, now), json);

  // This is the last use of the PIN, so it is moved into the job. The true argument selects the
  // decoy's file path; the main vault's file is not the target.
  auto create_job =
      make_create_job(std::move(json), std::move(*valid), vault_file_path(services.data_dir, true), main_id,
                      main_key, kdf, controller->flow_slots().files.atomic);
  auto made = co_await platform::run_blocking(*services.blocking, std::move(create_job));
  if (!made) co_return std::unexpected(std::string(kBlockingTaskEnded));
  if (!*made) co_return std::unexpected(std::move(made->error()));
  // Reached only once the file is on disk. Every earlier return leaves the previous decoy entry,
  // if there was one, in place.
  config.decoy = std::move((*made)->entry);
  co_return (*made)->key;
}

boost::asio::awaitable<FlowReply> dialog_validate_pin_setup(std::shared_ptr<Controller> controller,
                                                            std::string pin) {
  auto valid = validate_new_pin(pin);
  secure_zero(pin.data(), pin.size());
  if (!valid) co_return std::unexpected(pin_error_text(valid.error()));

  std::optional<UnlockConfig> config;
  bool main_session = false;
  {
    // The lock covers only this short copy. It is released at the end of the block, before the
    // file reads and the awaits below.
    auto state = controller->state().lock();
    config = state->unlock_config;
    // A main session needs an open vault with its key that is neither the decoy nor a launch
    // draft. The flag is a snapshot and is not read again after the derivation.
    main_session = state->vault && state->vault_key && !state->decoy_active && !state->launch_draft;
  }
  if (!config) {
    // With no configuration in the state, the main vault is read from disk for its id, which is
    // what the stored configuration is looked up by.
    auto main = read_vault_with(controller->flow_slots().files,
                                vault_file_path(controller->services().data_dir, false));
    // Null is also the reply when the main vault cannot be read: there is no id to find a main
    // slot with, and no attempt has begun.
    if (!main) co_return json::Value();
    config = load_unlock_config(*controller, main->id).config;
  }
  if (!config->main.pin_slot) co_return json::Value();  // nothing to derive against

  // Placed after the returns that derive nothing and before the derivation, so a lock-out refuses
  // the call before any key work is done.
  auto attempt = co_await begin_pin_try(*controller);
  if (!attempt) co_return std::unexpected(std::move(attempt.error()));
  auto job = make_role_check_job(std::move(*valid), std::move(*config), PinRole::Main,
                                 controller->flow_slots().pin_kdf);
  auto matches = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
  if (!matches) co_return std::unexpected(std::string(kBlockingTaskEnded));
  // Inside an unlocked main session an acceptable PIN is no failed try; with
  // no such session every answer could serve a guesser of the main PIN.
  if (*matches || !main_session) count_failed_pin_attempt(*controller);
  // The reply depends on the match alone, not on the session. A differing PIN gives null both
  // ways, counted without a main session and uncounted inside one; the main PIN gives this error
  // and is counted both ways.
  if (*matches) co_return std::unexpected(std::string(kDecoyPinMustDiffer));
  co_return json::Value();
}

}  // namespace tarnix::desktop
