/*
 * Turns menu clicks, window events and run events into work for the controller. The handlers find
 * the DesktopState through the application handle, and much of the work goes through its flow
 * hooks, which may be unset. Longer work starts as a coroutine through spawn_detached, so a
 * handler doesn't learn how it ended. The run ends in two stages: ExitRequested becomes a close of
 * "main" while that window exists, and Exit takes the state down.
 */
#include "desktop/shell/shell_events.hpp"

#include "core/vault/vault.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/menu/menu.hpp"
#include "desktop/prefs/prefs_store.hpp"
#include "desktop/shell/close_flow.hpp"
#include "desktop/shell/lock_flow.hpp"
#include "desktop/shell/shell_commands.hpp"
#include "desktop/shell/shell_tasks.hpp"

namespace tarnix::desktop {

namespace fw = tarnix::framework;

namespace {

// Returns a copy, so a caller can keep the hooks after the state is gone. Without a state the set
// is a default one, and the code here tests a hook before calling it.
ShellFlowHooks flow_hooks(const fw::AppHandle& app) {
  auto state = app->state<DesktopState>();
  return state ? state->flow_hooks : ShellFlowHooks{};
}

// Drops the result, because spawn_detached takes a coroutine that returns nothing. The parameters
// are values so that the coroutine's frame owns them while it is suspended.
boost::asio::awaitable<void> lock_task(std::shared_ptr<Controller> controller, ShellFlowHooks hooks) {
  (void)co_await run_lock_vault(std::move(controller), std::move(hooks));
}

void open_export_picker(const std::shared_ptr<Controller>& controller, const fw::AppHandle& app) {
  fw::FileDialogOptions options;
  options.title = "Export Vault";
  options.default_name = default_export_file_name_today();
  options.filters.push_back(fw::FileFilter{"Tarnixleaf Vault", {"tarnixvault"}});
  auto hooks = flow_hooks(app);
  // The callback holds its own copies of the controller pointer and the hooks, so it doesn't
  // depend on this function's references when the answer comes. Without a path or a hook nothing
  // happens.
  app->save_file(std::move(options), [controller, hooks](std::optional<std::string> path) {
    if (path && hooks.on_vault_export_file_picked)
      hooks.on_vault_export_file_picked(controller, std::move(*path));
  });
}

void open_evernote_picker(const std::shared_ptr<Controller>& controller, const fw::AppHandle& app) {
  fw::FileDialogOptions options;
  options.title = "Import Evernote Export";
  options.filters.push_back(fw::FileFilter{"Evernote Export", {"enex"}});
  auto hooks = flow_hooks(app);
  app->pick_file(std::move(options), [controller, hooks](std::optional<std::string> path) {
    if (path && hooks.on_evernote_file_picked) hooks.on_evernote_file_picked(controller, std::move(*path));
  });
}

// The web view hands the page a dropped file without its contents, so the
// first file of a drop without videos is staged for the page to take, as a
// picked attachment is. The page checks the size before it takes the bytes.
void stage_dropped_attachment(Controller& controller, const fw::WindowEvent& event,
                              const std::filesystem::path& path) {
  std::error_code error;
  // A folder or a path that can't be examined is passed over without a word to the page, as is a
  // file without a size or a name. These checks come before staging, so a refused file leaves no
  // token behind.
  if (!std::filesystem::is_regular_file(path, error)) return;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return;
  auto name = display_file_name(path);
  if (!name) return;
  const std::uint64_t token = controller.media().stage_media_files({path});
  json::Value payload;
  payload.set("kind", "dropped-file");
  payload.set("token", token);
  payload.set("name", std::move(*name));
  payload.set("mime", attachment_mime_for_path(path));
  payload.set("size", static_cast<std::uint64_t>(size));
  payload.set("x", event.x);
  payload.set("y", event.y);
  if (auto& ui = controller.services().ui) ui->send_media_event(std::move(payload));
}

// One video decides how the whole drop is handled: a video with two pictures stages the video
// alone, and two pictures without a video stage the first picture alone.
void stage_dropped_files(Controller& controller, const fw::WindowEvent& event) {
  std::vector<std::filesystem::path> paths(event.paths.begin(), event.paths.end());
  auto videos = collect_video_paths(paths);
  if (videos.empty()) {
    if (!paths.empty()) stage_dropped_attachment(controller, event, paths.front());
    return;
  }
  json::Array names;
  // The names are built before the paths are moved into the media state on the next line.
  for (auto& name : collect_file_names(videos)) names.emplace_back(std::move(name));
  const std::uint64_t token = controller.media().stage_media_files(std::move(videos));
  // The framework reports the drop position in logical pixels already.
  json::Value payload;
  payload.set("kind", "dropped");
  payload.set("token", token);
  payload.set("names", json::Value(std::move(names)));
  payload.set("x", event.x);
  payload.set("y", event.y);
  if (auto& ui = controller.services().ui) ui->send_media_event(std::move(payload));
}

}  // namespace

void apply_video_preview_preference(Controller& controller, EditorBridge& bridge,
                                    platform::AtomicWriter& writer) {
  const bool show = bridge.video_previews_checked();
  auto saved = save_desktop_prefs(show, controller.services().data_dir, writer);
  // A failed save only shows a status text. The page is still told the value below, so it agrees
  // with the menu item even when the preference could not be stored.
  if (!saved) bridge.show_status_text(std::string(kCouldNotSavePreference) + saved.error());
  json::Value payload;
  payload.set("kind", "prefs");
  payload.set("showVideoPreviews", show);
  bridge.send_media_event(std::move(payload));
}

// The context must hold a controller, and for the video-preview item a bridge and a writer too. An
// id that matches no branch does nothing.
void on_menu_event(const MenuEventContext& context, const fw::AppHandle& app, std::string_view id) {
  const auto& controller = context.controller;
  auto hooks = flow_hooks(app);
  if (id == menu_id::kSyncNow) {
    spawn_detached(*controller, run_menu_sync_now(controller, hooks));
  } else if (id == menu_id::kSettings || id == menu_id::kRecoveryKey) {
    if (hooks.request_settings_section) hooks.request_settings_section(controller, "security");
  } else if (id == menu_id::kSyncSettings) {
    if (hooks.request_settings_section) hooks.request_settings_section(controller, "sync");
  } else if (id == menu_id::kLockVault) {
    spawn_detached(*controller, lock_task(controller, hooks));
  } else if (id == menu_id::kExportVault) {
    open_export_picker(controller, app);
  } else if (id == menu_id::kImportEvernote) {
    open_evernote_picker(controller, app);
  } else if (id == menu_id::kVideoPreviews) {
    apply_video_preview_preference(*controller, *context.bridge, *context.writer);
  } else if (id == menu_id::kImportVault) {
    // The hook itself makes the coroutine, so without the hook there is nothing to spawn.
    if (hooks.import_vault_from_file) spawn_detached(*controller, hooks.import_vault_from_file(controller));
  } else if (id == menu_id::kRestorePrevious) {
    if (hooks.restore_previous_vault) spawn_detached(*controller, hooks.restore_previous_vault(controller));
  }
}

void on_window_event(const std::shared_ptr<std::atomic<bool>>& close_confirmed, const fw::AppHandle& app,
                     fw::WindowEvent& event) {
  auto state = app->state<DesktopState>();
  using Kind = fw::WindowEvent::Kind;
  if (event.label == "main") {
    switch (event.kind) {
      case Kind::CloseRequested:
        // Returning without prevent_close lets the window go. That happens once the close is
        // confirmed, and also when there is no state or controller to run the close flow with.
        if (close_confirmed->load() || !state || !state->controller) return;
        // The close has to be held now, while the event is being handled; the detached flow would
        // be too late to do it.
        event.prevent_close();
        spawn_detached(*state->controller, run_close_request(CloseContext{app, state, close_confirmed}));
        return;
      case Kind::Destroyed:
        if (state) {
          // What hangs on the main window ends with it: the settings window, open dialogs and the
          // sensitive display, all before the exit is asked for.
          if (state->dialogs) state->dialogs->close_settings_window();
          cancel_all_dialogs(*state);
          finish_sensitive_display(*state, false);
        }
        // The program lives as long as its main window.
        app->exit(0);
        return;
      case Kind::Focused:
        if (state && state->controller) {
          spawn_detached(*state->controller,
                         run_focus_change_task(state->controller, event.focused, state->flow_hooks));
        }
        return;
      case Kind::DragDrop:
        if (state && state->controller) stage_dropped_files(*state->controller, event);
        return;
    }
    return;
  }
  if (event.label == "settings") {
    // "settings" may also go because "main" was destroyed, so the focus is moved only while "main"
    // still exists.
    if (event.kind == Kind::Destroyed && app->has_window("main"))
      (void)app->window_do("main", fw::WindowOp::Focus);
    return;
  }
  if (event.label == "sensitive" && state) {
    // The hook is asked last, so it is called only when the window has really lost the focus.
    // Without the hook a blur hides nothing.
    const bool blur_hides = event.kind == Kind::Focused && !event.focused &&
                            state->dialog_hooks.should_hide_sensitive_on_blur &&
                            state->dialog_hooks.should_hide_sensitive_on_blur();
    // Closing the window can bring both CloseRequested and Destroyed, so finish_sensitive_display
    // must bear being called more than once.
    if (event.kind == Kind::CloseRequested || event.kind == Kind::Destroyed || blur_hides) {
      finish_sensitive_display(*state, false);
    }
  }
}

void handle_run_event(const fw::AppHandle& app, fw::RunEvent& event) {
  auto state = app->state<DesktopState>();
  if (event.kind == fw::RunEventKind::ExitRequested) {
    // The quit item takes the main window's close road, so a typed draft or
    // unsaved edits are asked about (or saved) before the program ends.
    if (state && state->controller && app->has_window("main")) {
      // Held only while "main" exists. Once that window is gone the request is let through;
      // without the window test the program could not end this way.
      event.exit_prevented = true;
      (void)app->window_do("main", fw::WindowOp::Close);
    }
    return;
  }
  if (event.kind != fw::RunEventKind::Exit) return;
  if (!state) return;
  // Whatever may still wait for an answer is let go first: the dialogs, the sensitive display and
  // the owner prompts. Only then is the controller shut down.
  cancel_all_dialogs(*state);
  finish_sensitive_display(*state, false);
  // An owner prompt still open would keep its blocking job waiting.
  if (state->cancel_owner_prompts) state->cancel_owner_prompts();
  if (state->controller) shutdown_controller(*state->controller);
  if (!state->self_test_folder.empty()) {
    // The error code keeps a failed removal from throwing during the exit.
    std::error_code ignored;
    std::filesystem::remove_all(state->self_test_folder, ignored);
  }
  // Comes last, after the steps that use the state. The local `state` pointer keeps the object
  // alive until this function returns.
  release_desktop_state(app);
}

void release_desktop_state(const fw::AppHandle& app) {
  // The empty pointer takes the place of the held state. Handlers test what app->state gives them,
  // so an event that comes later finds nothing to act on.
  app->manage(std::shared_ptr<DesktopState>());
  app->on_menu_event({});
}

}  // namespace tarnix::desktop
