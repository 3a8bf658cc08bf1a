#pragma once
// What happens with the answers of the native dialogs the shell opens from
// the menu and the close flow. Callers run a handler that blocks (the vault
// export's write) off the UI thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/editor_bridge/ui_port.hpp"
#include "framework/api/app.hpp"

namespace tarnix::desktop {

// The Evernote export picked from the menu: a resolvable file starts the
// import through `start_import`; otherwise the notice "import_error".
void on_evernote_file_picked(std::optional<std::string> location, UiPort& ui,
                             const std::function<void(std::filesystem::path)>& start_import);

// The vault export path picked from the menu; `export_file` writes it
// (export_vault_file of the controller).
void on_vault_export_file_picked(
    std::optional<std::string> location, UiPort& ui,
    const std::function<std::expected<void, std::string>(const std::filesystem::path&)>& export_file);

// What a confirmed quit ends, in the order it ends them.
struct QuitContext {
  std::shared_ptr<DialogReplyTable> replies;
  std::shared_ptr<SensitiveDisplayState> sensitive;
  std::function<void()> shutdown_controller;
  std::function<void()> cancel_close;  // spawns the cancel-close task
  std::shared_ptr<std::atomic<bool>> closing;
  framework::AppHandle app;
};

QuitContext make_quit_context(const std::shared_ptr<DialogHost>& host, std::shared_ptr<Controller> controller,
                              std::shared_ptr<std::atomic<bool>> closing, framework::AppHandle app);

// "Discard this draft note and quit?": not confirmed leaves the window open.
void finish_quit_after_confirm(bool confirmed, const QuitContext& quit);
// The unsaved-edits question: not confirmed lets the user edit again.
void confirm_quit_or_resume(bool confirmed, const QuitContext& quit);

}  // namespace tarnix::desktop
