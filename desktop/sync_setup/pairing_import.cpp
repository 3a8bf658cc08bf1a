/*
 * Reads a pairing text from the dialog, camera or clipboard, opens it and, for a vault that is
 * already open, adopts the bucket it describes. A plain text opens at once; a sealed one needs a
 * PIN and is opened on the blocking pool. The import remembers the open vault's id at the start
 * and compares against it later, because the vault may change while a dialog or a network step is
 * waiting. While the pairing is opened and adopted, the vault switch is marked as running; the
 * mark is removed before the final notice or pull.
 */
#include "desktop/sync_setup/pairing_import.hpp"

#include "core/pairing/pairing_pin.hpp"
#include "core/pairing/pairing_qr.hpp"
#include "core/vault/unicode_text.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/sync_setup/pairing_camera.hpp"
#include "desktop/sync_setup/setup_steps.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

namespace {

// Holds the sealed text in the PIN prompt slot for as long as it lives; its
// destructor also runs when the waiting coroutine's frame is destroyed.
class PinPromptFill {
 public:
  PinPromptFill(Controller& controller, std::string_view text) : controller_(controller) {
    *controller_.pairing_pin_prompt().lock() = SecureString(text);
  }
  PinPromptFill(const PinPromptFill&) = delete;
  PinPromptFill& operator=(const PinPromptFill&) = delete;
  ~PinPromptFill() { controller_.clear_pairing_pin_prompt(); }

 private:
  // A plain reference is enough, because the coroutine that creates this object holds the
  // controller's shared pointer for longer.
  Controller& controller_;
};

// Zeroes the text's characters when it goes out of scope.
class WipedText {
 public:
  explicit WipedText(std::string& text) : text_(text) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { secure_zero(text_.data(), text_.size()); }

 private:
  // Refers to the caller's string, which must outlive this object; what gets zeroed is whatever
  // the string holds at that moment.
  std::string& text_;
};

// Surrounding white space is ignored, and anything that isn't a pairing text gives nothing, the
// same result as a cancel.
std::optional<std::string> pairing_text_of(const DialogResponse& answer) {
  const auto* text = std::get_if<DialogText>(&answer);
  if (text == nullptr) return std::nullopt;
  const auto trimmed = unicode::trim_white_space(text->value.view());
  if (!is_pairing_payload(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> prompt_pairing_text(
    std::shared_ptr<Controller> controller) {
  const auto port = controller->services().dialogs;
  if (!port) co_return std::nullopt;
  DialogRequest request = ImportPairingQrDialog{pairing_camera_available(*controller)};
  auto answer = co_await port->request_dialog(std::move(request));
  // Comes before the answer is looked at, so the camera also stops when the dialog was cancelled.
  stop_pairing_camera(*controller);
  co_return pairing_text_of(answer);
}

namespace {

boost::asio::awaitable<PairingOpen> open_sealed(std::shared_ptr<Controller> controller, std::string text) {
  // Must come before the text is moved into the job, since it copies it. It lives until this
  // coroutine ends, so the prompt slot is cleared on cancel, failure and success alike.
  PinPromptFill fill(*controller, text);
  const auto port = controller->services().dialogs;
  if (!port) co_return PairingCancelled{};
  DialogRequest request = EnterPairingPinDialog{std::nullopt};
  auto answer = co_await port->request_dialog(std::move(request));
  const auto* typed = std::get_if<DialogText>(&answer);
  if (typed == nullptr) co_return PairingCancelled{};
  // The job owns both text and PIN, and is mutable so that it can zero the text after the attempt,
  // whether or not the PIN was right.
  auto job = [text = std::move(text), pin = normalize_pairing_pin(typed->value.view())]() mutable {
    auto opened = open_pairing_payload(text, pin.view());
    secure_zero(text.data(), text.size());
    if (!opened) return PairingOpen(core_error_text(opened.error()));
    return PairingOpen(std::move(*opened));
  };
  auto opened = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
  if (!opened) co_return PairingOpen(std::string(kBackgroundTaskEnded));
  co_return std::move(*opened);
}

}  // namespace

boost::asio::awaitable<PairingOpen> open_pairing_with_pin(std::shared_ptr<Controller> controller,
                                                          std::string text) {
  // The text carries the bucket secret, and a plain full text the vault key:
  // it is wiped once read (a sealed one moves on and is wiped after opening).
  WipedText wiped(text);
  auto parsed = parse_pairing_text(text);
  if (!parsed) co_return PairingOpen(core_error_text(parsed.error()));
  // A plain pairing is complete already and needs no PIN; only a sealed text goes on to the
  // prompt.
  if (auto* plain = std::get_if<PairingPayload>(&*parsed)) co_return PairingOpen(std::move(*plain));
  auto sealed = co_await open_sealed(std::move(controller), std::move(text));
  co_return sealed;
}

namespace {

struct ImportFailed {
  std::string text;
};
struct ImportDifferentVault {
  json::VaultId vault_id;
};
struct ImportDone {};
using ImportOutcome = std::variant<ImportDone, ImportDifferentVault, ImportFailed>;

// Gives nothing without an open vault, and also while the decoy is shown, a switch is running or a
// launch draft exists, so an import can't start in those states.
std::optional<json::VaultId> open_vault_id(Controller& controller) {
  auto state = controller.state().lock();
  if (!state->vault || state->decoy_active || state->vault_switch_in_progress || state->launch_draft)
    return std::nullopt;
  return state->vault->id;
}

boost::asio::awaitable<ImportOutcome> adopt_pairing(std::shared_ptr<Controller> controller,
                                                    json::VaultId expected, const PairingPayload& document) {
  // Checked before any save or network step: a pairing for another vault changes nothing here and
  // gets its own message.
  if (document.vault_id != expected) co_return ImportDifferentVault{document.vault_id};
  if (!co_await flush_saves_before_sync_setup(controller))
    co_return ImportFailed{std::string(kPendingSavesFailed)};
  // The wait for the saves may have let another vault take over, so the copy is only made if the
  // expected one is still open.
  auto vault = copy_expected_vault(*controller, expected);
  if (!vault) co_return ImportFailed{std::string(kActiveVaultChanged)};
  // The bucket step consumes its arguments, while the document and the vault copy are needed again
  // for the adoption below.
  S3SyncConfig step_config = document.config;
  SecureString step_secret = document.secret_access_key;
  OpenVaultCopy step_vault = *vault;
  auto step = co_await run_bucket_step(controller, std::move(step_config), std::move(step_secret),
                                       std::move(step_vault));
  if (!step) co_return ImportFailed{std::move(step.error())};
  // Saves are flushed a second time because edits may have come in while the bucket was being
  // examined.
  if (!co_await flush_saves_before_sync_setup(controller))
    co_return ImportFailed{std::string(kPendingSavesFailed)};
  auto adopted =
      co_await adopt_bucket(controller, *vault, *step, document.config, document.secret_access_key);
  if (!adopted) co_return ImportFailed{std::move(adopted.error())};
  co_return ImportDone{};
}

std::string different_vault_message(const json::VaultId& id) {
  return "This pairing QR is for vault " + id.to_lower() +
         ". To switch vaults, back up first or open it from a fresh setup.";
}

}  // namespace

boost::asio::awaitable<void> pairing_import_flow(std::shared_ptr<Controller> controller) {
  auto expected = open_vault_id(*controller);
  if (!expected) co_return;
  auto text = co_await prompt_pairing_text(controller);
  if (!text) co_return;
  set_vault_switch(*controller, true);
  controller->set_status(kCheckingPairing);
  std::string opened_text = std::move(*text);
  auto opened = co_await open_pairing_with_pin(controller, std::move(opened_text));
  if (std::holds_alternative<PairingCancelled>(opened)) {
    set_vault_switch(*controller, false);
    co_return;
  }
  // Only a starting value; both branches below replace it.
  ImportOutcome outcome = ImportFailed{};
  if (auto* failed = std::get_if<std::string>(&opened)) {
    outcome = ImportFailed{std::move(*failed)};
  } else {
    // The document is passed by reference into the opened result, so that result must stay
    // untouched until this wait is over.
    outcome = co_await adopt_pairing(controller, *expected, std::get<PairingPayload>(opened));
  }
  opened = PairingCancelled{};  // the document (and a vault key it carried) is released here
  set_vault_switch(*controller, false);
  const auto port = controller->services().dialogs;
  if (std::holds_alternative<ImportDone>(outcome)) {
    // Polling restarts only after a successful import, and before the first pull.
    note_user_activity(*controller);
    restart_poll_task(*controller);
    co_await pull_after_sync_setup(controller);
    co_return;
  }
  if (auto* other = std::get_if<ImportDifferentVault>(&outcome)) {
    std::string title(kDifferentVaultTitle);
    std::string message = different_vault_message(other->vault_id);
    co_await show_notice_dialog(port, std::move(title), std::move(message), true);
    co_return;
  }
  controller->set_status(kCouldNotImportPairing);
  std::string title(kCouldNotImportPairing);
  std::string message = std::move(std::get<ImportFailed>(outcome).text);
  co_await show_notice_dialog(port, std::move(title), std::move(message), true);
}

boost::asio::awaitable<std::expected<std::string, std::string>> read_pairing_from_clipboard(
    std::shared_ptr<Controller> controller) {
  const auto& clipboard = controller->services().clipboard;
  if (!clipboard) co_return std::unexpected(std::string(kClipboardHasNoPairing));
  if (auto image = clipboard->read_clipboard_image()) {
    auto job = [bytes = std::move(image->bytes)]() { return decode_pairing_qr_image(bytes); };
    auto decoded = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
    // A decoding failure is dropped: the text is tried next.
    if (decoded && *decoded && **decoded && is_pairing_payload(***decoded)) co_return std::move(***decoded);
  }
  if (auto text = clipboard->read_clipboard_text()) {
    const auto trimmed = unicode::trim_white_space(text->view());
    if (is_pairing_payload(trimmed)) co_return std::string(trimmed);
  }
  co_return std::unexpected(std::string(kClipboardHasNoPairing));
}

}  // namespace tarnix::desktop
