#include "desktop/flows/pin_login.hpp"

#include <variant>

#include "core/records/notebook_state.hpp"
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
// The main vault could not be read whole: the PIN is not counted.
struct UnreadableMainVault {
  CoreError error;
};
using PinTry = std::variant<WrongPinTry, UnreadableMainVault, UnlockedVault>;

// The blocking part: the derivation, then the vault of the slot that opened
// read, matched and opened. The main vault is read whole only once a slot
// has opened (a wrong PIN never pays for it), and for either slot, so that
// an unreadable main vault refuses every PIN as before the derivation.
// Every other failure after the derivation is a wrong PIN.
PinTry try_pin_unlock(const SecureString& pin, const UnlockConfig& config, const PinKdf& kdf,
                      const FlowFiles& files, const std::filesystem::path& data_dir,
                      std::optional<NotebookVault> main) {
  auto opened = unlock_with_pin(config, pin.view(), kdf);
  if (!opened) return WrongPinTry{};
  if (!main) {
    auto read = read_large_vault_with(files, vault_file_path(data_dir, false));
    if (!read) return UnreadableMainVault{std::move(read.error())};
    main = std::move(*read);
  }
  const bool decoy = opened->role == PinRole::Decoy;
  NotebookVault document;
  if (decoy) {
    main.reset();
    auto read = read_large_vault_with(files, vault_file_path(data_dir, true));
    if (!read) return WrongPinTry{};
    document = std::move(*read);
  } else {
    document = std::move(*main);
  }
  if (document.id != opened->vault_id) return WrongPinTry{};
  auto plain = open_vault_payload(document, opened->key);
  if (!plain) return WrongPinTry{};
  // The check reads the payload as a notebook first; that reading is handed on.
  WipedNotebookState notebook;
  if (!plain->empty()) {
    if (auto state = parse_notebook_state_text(*plain)) notebook = WipedNotebookState(std::move(*state));
  }
  if (!notebook.has_value() && !check_vault_payload(*plain)) return WrongPinTry{};
  return UnlockedVault{std::move(*plain), std::move(document), std::move(opened->key), decoy,
                       std::move(notebook)};
}

// Built outside the coroutine: GCC 12 destroys values moved into a lambda
// made inside a co_await expression twice.
auto make_try_job(SecureString pin, UnlockConfig config, Controller& controller,
                  std::optional<NotebookVault> main) {
  return [pin = std::move(pin), config = std::move(config), kdf = controller.flow_slots().pin_kdf,
          files = controller.flow_slots().files, data_dir = controller.services().data_dir,
          main = std::move(main)]() mutable {
    return try_pin_unlock(pin, config, *kdf, files, data_dir, std::move(main));
  };
}

}  // namespace

boost::asio::awaitable<FlowReply> dialog_login_pin(std::shared_ptr<Controller> controller, std::string pin) {
  auto valid = validate_new_pin(pin);
  secure_zero(pin.data(), pin.size());
  if (!valid) co_return std::unexpected(pin_error_text(valid.error()));

  auto attempt = co_await begin_pin_try(*controller);
  if (!attempt) co_return std::unexpected(std::move(attempt.error()));

  const auto& services = controller->services();
  // Only the id is needed before deriving; a large main vault is read whole
  // after a slot has opened.
  auto head = read_vault_head_with(controller->flow_slots().files, vault_file_path(services.data_dir, false));
  if (!head) co_return std::unexpected(std::string(kCouldNotReadVault) + core_error_text(head.error()));

  auto loaded = load_unlock_config(*controller, head->id);
  auto job =
      make_try_job(std::move(*valid), std::move(loaded.config), *controller, std::move(head->document));
  auto outcome = co_await platform::run_blocking(*services.blocking, std::move(job));
  if (!outcome) co_return std::unexpected(std::string(kBlockingTaskEnded));
  if (std::holds_alternative<WrongPinTry>(*outcome)) {
    count_failed_pin_attempt(*controller);
    co_return std::unexpected(std::string(kIncorrectPinText));
  }
  if (auto* unreadable = std::get_if<UnreadableMainVault>(&*outcome)) {
    co_return std::unexpected(std::string(kCouldNotReadVault) + core_error_text(unreadable->error));
  }
  reset_pin_attempts(*controller);
  put_prompt_slot(*controller, std::move(std::get<UnlockedVault>(*outcome)));
  co_return json::Value();
}

}  // namespace tarnix::desktop
