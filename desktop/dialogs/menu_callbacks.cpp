#include "desktop/dialogs/menu_callbacks.hpp"

#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/dialogs/file_location.hpp"

namespace tarnix::desktop {

void on_evernote_file_picked(std::optional<std::string> location, UiPort& ui,
                             const std::function<void(std::filesystem::path)>& start_import) {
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
  auto written = export_file(*path);
  if (written) {
    ui.show_status_text("Vault exported");
  } else {
    ui.show_dialog_notice("export_error", written.error());
  }
}

QuitContext make_quit_context(const std::shared_ptr<DialogHost>& host, std::shared_ptr<Controller> controller,
                              std::shared_ptr<std::atomic<bool>> closing, framework::AppHandle app) {
  QuitContext quit;
  quit.replies = host->replies();
  quit.sensitive = host->sensitive();
  quit.shutdown_controller = [controller] { shutdown_controller(*controller); };
  quit.cancel_close = [controller] {
    controller->spawn_controller_task([](std::shared_ptr<Controller> c) -> boost::asio::awaitable<void> {
      cancel_close(*c);
      co_return;
    }(controller));
  };
  quit.closing = std::move(closing);
  quit.app = std::move(app);
  return quit;
}

namespace {

void quit_now(const QuitContext& quit) {
  quit.replies->cancel_all_dialogs();
  quit.sensitive->finish_sensitive_display(false);
  if (quit.shutdown_controller) quit.shutdown_controller();
  quit.closing->store(true);
  (void)quit.app->window_do(kMainWindow, framework::WindowOp::Destroy);
}

}  // namespace

void finish_quit_after_confirm(bool confirmed, const QuitContext& quit) {
  if (confirmed) quit_now(quit);
}

void confirm_quit_or_resume(bool confirmed, const QuitContext& quit) {
  if (confirmed) {
    quit_now(quit);
  } else if (quit.cancel_close) {
    quit.cancel_close();
  }
}

}  // namespace tarnix::desktop
