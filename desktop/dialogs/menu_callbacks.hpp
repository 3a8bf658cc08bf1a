#pragma once
// What happens with the answers of the native file dialogs the shell opens
// from the menu. Callers run a handler that blocks (the vault export's write)
// off the UI thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/editor_bridge/ui_port.hpp"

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

}  // namespace tarnix::desktop
