#include "desktop/flows/pin_login.hpp"

#include <variant>

#include "core/vault/pin.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_attempts.hpp"
#include "desktop/flows/unlock_config_store.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {
namespace {

struct WrongPinTry {};

// The blocking part: derivation, then the vault of the slot that opened read,
// matched and opened. Every failure after the derivation is a wrong PIN.
std::variant<WrongPinTry, UnlockedVault> try_pin_unlock(const SecureString& pin, const UnlockConfig& config,
                                                        const PinKdf& kdf, const FlowFiles& files,
                                                        const std::filesystem::path& data_dir,
                                                        const NotebookVault& main_document) {
  auto opened = unlock_with_pin(config, pin.view(), kdf);
  if (!opened) return WrongPinTry{};
  const bool decoy = opened->role == PinRole::Decoy;
  NotebookVault document;
  if (decoy) {
    auto read = read_vault_with(files, vault_file_path(data_dir, true));
    if (!read) return WrongPinTry{};
    document = std::move(*read);
  } else {
    document = main_document;
  }
  if (document.id != opened->vault_id) return WrongPinTry{};
  auto plain = open_vault_payload(document, opened->key);
  if (!plain) return WrongPinTry{};
  if (!check_vault_payload(*plain)) return WrongPinTry{};
  return UnlockedVault{std::move(*plain), std::move(document), opened->key, decoy};
}

// Built outside the coroutine: GCC 12 destroys values moved into a lambda
// made inside a co_await expression twice.
auto make_try_job(SecureString pin, UnlockConfig config, Controller& controller, NotebookVault main) {
  return [pin = std::move(pin), config = std::move(config), kdf = controller.flow_slots().pin_kdf,
          files = controller.flow_slots().files, data_dir = controller.services().data_dir,
          main = std::move(main)]() { return try_pin_unlock(pin, config, *kdf, files, data_dir, main); };
}

}  // namespace

boost::asio::awaitable<FlowReply> dialog_login_pin(std::shared_ptr<Controller> controller, std::string pin) {
  auto valid = validate_new_pin(pin);
  secure_zero(pin.data(), pin.size());
  if (!valid) co_return std::unexpected(pin_error_text(valid.error()));

  auto attempt = co_await begin_pin_try(*controller);
  if (!attempt) co_return std::unexpected(std::move(attempt.error()));

  const auto& services = controller->services();
  const FlowFiles& files = controller->flow_slots().files;
  auto main = read_vault_with(files, vault_file_path(services.data_dir, false));
  if (!main) co_return std::unexpected(std::string(kCouldNotReadVault) + core_error_text(main.error()));

  auto loaded = load_unlock_config(*controller, main->id);
  auto job = make_try_job(std::move(*valid), std::move(loaded.config), *controller, std::move(*main));
  auto outcome = co_await platform::run_blocking(*services.blocking, std::move(job));
  if (!outcome) co_return std::unexpected(std::string(kBlockingTaskEnded));
  if (std::holds_alternative<WrongPinTry>(*outcome)) {
    count_failed_pin_attempt(*controller);
    co_return std::unexpected(std::string(kIncorrectPinText));
  }
  reset_pin_attempts(*controller);
  put_prompt_slot(*controller, std::move(std::get<UnlockedVault>(*outcome)));
  co_return json::Value();
}

}  // namespace tarnix::desktop
