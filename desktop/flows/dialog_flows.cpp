/*
 * Puts requests to the dialog port and waits for the answers. The notice ignores its answer, while
 * the recovery prompt trims the typed text and tries it on the vault. For the prompt, a missing
 * port, a dismissed dialog and a failed check all come back as the same empty result.
 */
#include "desktop/flows/dialog_flows.hpp"

#include "desktop/controller/controller.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/flows/recovery_session.hpp"

namespace tarnix::desktop {

boost::asio::awaitable<void> show_notice_dialog(std::shared_ptr<DialogPort> port, std::string title,
                                                std::string message, bool is_error) {
  if (!port) co_return;
  DialogRequest request(NoticeDialog{std::move(title), std::move(message), is_error});
  (void)co_await port->request_dialog(std::move(request));
}

boost::asio::awaitable<std::optional<RecoveryUnlock>> prompt_recovery_unlock(
    std::shared_ptr<Controller> controller, NotebookVault vault, std::string title, std::string subtitle,
    std::string action_title, std::optional<VaultKey> expected) {
  const bool verify = expected.has_value();
  // Declared before the dialog opens and held to the end of the coroutine, so the session covers
  // the whole wait. It gets copies, because the vault and the expected key are used again after
  // the answer.
  RecoverySessionScope session(controller, RecoverySession{vault, expected});
  auto port = controller->services().dialogs;
  if (!port) co_return std::nullopt;
  DialogRequest request(
      RecoveryEntryDialog{std::move(title), std::move(subtitle), std::move(action_title), verify});
  auto answer = co_await port->request_dialog(std::move(request));
  auto* text = std::get_if<DialogText>(&answer);
  if (!text) co_return std::nullopt;
  std::string_view entry = text->value.view();
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = entry.find_first_not_of(kSpace);
  // For two spaces, "ab c", a space and a newline, first is 2 and the last kept position 5, so 4
  // characters remain. Text of nothing but white space becomes an empty view instead of a substr
  // from npos, which would throw.
  entry = first == std::string_view::npos ? std::string_view()
                                          : entry.substr(first, entry.find_last_not_of(kSpace) - first + 1);
  auto key = unlock_recovery_entry(vault, entry, expected);
  if (!key) co_return std::nullopt;
  // The entry is a view into the dialog's answer, so it is copied before that answer is destroyed.
  co_return RecoveryUnlock{std::move(*key), SecureString(entry)};
}

}  // namespace tarnix::desktop
