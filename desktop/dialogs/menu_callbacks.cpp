/*
 * Turns a picked location into a path and passes it to the caller's import or export function,
 * reporting failures through the UiPort.
 */
#include "desktop/dialogs/menu_callbacks.hpp"

#include "desktop/dialogs/file_location.hpp"

namespace tarnix::desktop {

void on_evernote_file_picked(std::optional<std::string> location, UiPort& ui,
                             const std::function<void(std::filesystem::path)>& start_import) {
  // No location means there is no file to import, so it ends without a notice.
  if (!location) return;
  auto path = local_path_from_location(*location);
  if (!path) {
    ui.show_dialog_notice("import_error", "Could not resolve selected file: " + path.error());
    return;
  }
  start_import(std::move(*path));
}

void on_vault_export_file_picked(
    std::optional<std::string> location, UiPort& ui,
    const std::function<std::expected<void, std::string>(const std::filesystem::path&)>& export_file) {
  if (!location) return;
  auto path = local_path_from_location(*location);
  if (!path) {
    ui.show_dialog_notice("export_error", "Could not resolve export path: " + path.error());
    return;
  }
  // Runs on the calling thread; a failed write and an unresolvable path share the notice
  // "export_error".
  auto written = export_file(*path);
  if (written) {
    ui.show_status_text("Vault exported");
  } else {
    ui.show_dialog_notice("export_error", written.error());
  }
}

}  // namespace tarnix::desktop
