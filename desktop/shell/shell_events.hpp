#pragma once
// The shell's reaction to what the user does outside the pages: menu items,
// window events and the end of the run. Each handler returns at once; work
// that needs the controller runs as a detached task.
#include <atomic>
#include <memory>
#include <string>

#include "desktop/editor_bridge/editor_bridge.hpp"
#include "desktop/shell/desktop_state.hpp"
#include "framework/api/app.hpp"
#include "platform/base/atomic_writer.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCouldNotSavePreference = "Could not save the preference: ";

// What the menu handler holds for the run.
struct MenuEventContext {
  std::shared_ptr<Controller> controller;
  std::shared_ptr<EditorBridge> bridge;
  std::shared_ptr<platform::AtomicWriter> writer;  // writes "preferences.json"
};

void on_menu_event(const MenuEventContext& context, const framework::AppHandle& app, std::string_view id);

// "main" is held open while `close_confirmed` is false: its close request
// starts the close flow instead.
void on_window_event(const std::shared_ptr<std::atomic<bool>>& close_confirmed,
                     const framework::AppHandle& app, framework::WindowEvent& event);

// The quit item's request: held, and a close request of "main" sent in its
// place. The exit of the event loop: dialogs cancelled, security details
// ended, controller shut down.
void handle_run_event(const framework::AppHandle& app, framework::RunEvent& event);

// Lets go of the desktop state and the menu handler: they hold the
// application handle through the editor bridge, which would keep it alive.
void release_desktop_state(const framework::AppHandle& app);

// The video-preview item was clicked: the preference is saved and the page told.
void apply_video_preview_preference(Controller& controller, EditorBridge& bridge,
                                    platform::AtomicWriter& writer);

}  // namespace tarnix::desktop
