#include "desktop/flows/vault_import_tasks.hpp"

#include "desktop/controller/controller.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/settings_state.hpp"
#include "desktop/flows/vault_import_flow.hpp"
#include "platform/base/paths.hpp"

namespace tarnix::desktop {

namespace {

// True when the page said it may be reloaded; otherwise the status says why
// not: it is editing, or it gave no answer in time (which says nothing of
// editing, and the import is left for the person to start again).
boost::asio::awaitable<bool> editor_may_reload(Controller& controller, std::string_view editing_text,
                                               std::string_view no_answer_text) {
  auto reply = EditorReply::No;
  if (auto ui = controller.services().ui) reply = co_await ui->ask_editor_reload_reply();
  if (reply == EditorReply::Yes) co_return true;
  controller.set_status(reply == EditorReply::NoAnswer ? no_answer_text : editing_text);
  co_return false;
}

}  // namespace

boost::asio::awaitable<void> run_import_vault_from_file(std::shared_ptr<Controller> controller) {
  if (!is_main_vault_ready(*controller)) co_return;
  if (!co_await editor_may_reload(*controller, kFinishEditingBeforeVaultImport,
                                  kEditorNoAnswerBeforeVaultImport))
    co_return;
  auto port = controller->services().dialogs;
  if (!port) co_return;
  auto path = co_await port->pick_vault_import_file();
  if (!path) co_return;
  auto document = read_vault_with(controller->flow_slots().files, *path);
  if (!document) {
    co_await show_notice_dialog(port, std::string(kCouldNotImportVault), core_error_text(document.error()),
                                true);
    co_return;
  }
  co_await run_vault_import_flow(controller, std::move(*document), false);
}

boost::asio::awaitable<void> run_restore_previous_vault(std::shared_ptr<Controller> controller) {
  const auto path = platform::previous_vault_file_path(controller->services().data_dir);
  if (!is_main_vault_ready(*controller)) co_return;
  // Any failed look counts as no previous vault here: nothing is written.
  auto exists = file_exists(controller->flow_slots().files, path);
  if (!exists || !*exists) co_return;
  if (!co_await editor_may_reload(*controller, kFinishEditingBeforeVaultRestore,
                                  kEditorNoAnswerBeforeVaultRestore))
    co_return;
  auto document = read_vault_with(controller->flow_slots().files, path);
  if (!document) {
    co_await show_notice_dialog(controller->services().dialogs, std::string(kCouldNotRestoreVault),
                                core_error_text(document.error()), true);
    co_return;
  }
  co_await run_vault_import_flow(controller, std::move(*document), true);
}

}  // namespace tarnix::desktop
