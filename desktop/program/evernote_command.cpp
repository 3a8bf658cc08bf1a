/*
 * Asks for one export file, awaits its import into the open vault and replies with the number of
 * notes added. The dialog's callback and the waiting coroutine share only the one-shot, through
 * which the chosen location passes. The window is focused again after a closed dialog or a
 * finished import.
 */
#include "desktop/program/evernote_command.hpp"

#include <memory>

#include "desktop/controller/evernote_import.hpp"
#include "desktop/dialogs/file_location.hpp"
#include "platform/runtime/one_shot.hpp"

namespace tarnix::desktop {

boost::asio::awaitable<BodyResult> settings_import_evernote(CommandCall call) {
  framework::FileDialogOptions options;
  options.title = "Import Evernote Export";
  options.filters.push_back(framework::FileFilter{"Evernote Export", {"enex"}});
  // The dialog answers on the window thread; the task waits on the one-shot.
  auto [sender, receiver] = platform::make_one_shot<std::optional<std::string>>();
  // Shared, so that the callback can be copied and the sender lives as long as a copy of it does.
  auto shared_sender =
      std::make_shared<platform::OneShotSender<std::optional<std::string>>>(std::move(sender));
  call.app->pick_file(std::move(options), [shared_sender](std::optional<std::string> location) {
    shared_sender->send(std::move(location));
  });
  auto answer = co_await receiver.receive();
  // The outer optional is empty when the one-shot gave no answer, the inner one when no file was
  // chosen; both count as a closed picker.
  if (!answer || !*answer) {
    (void)call.app->window_do(call.label, framework::WindowOp::Focus);
    co_return null_reply();
  }
  auto path = local_path_from_location(**answer);
  if (!path) co_return std::unexpected("Could not resolve selected file: " + path.error());
  auto imported = co_await import_evernote_notes(call.state->controller, std::move(*path));
  if (!imported) co_return std::unexpected(std::move(imported.error()));
  (void)call.app->window_do(call.label, framework::WindowOp::Focus);
  // An import that adds nothing replies 0, which differs from the null of a closed picker.
  co_return json_reply(json::Value(static_cast<std::uint64_t>(imported->added)));
}

}  // namespace tarnix::desktop
