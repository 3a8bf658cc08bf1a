#pragma once
// The setup hook: builds the services of the start mode, the controller, the
// menu, the managed desktop state and, last, the main window.
#include <expected>
#include <functional>
#include <memory>

#include "desktop/app/self_test_mode.hpp"
#include "desktop/controller/controller_services.hpp"
#include "desktop/shell/command_bodies.hpp"
#include "framework/api/app.hpp"
#include "platform/linux/service_set.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnix::desktop {

// What the dialog host gives the shell once it exists.
struct DialogHostBinding {
  std::shared_ptr<DialogPort> port;
  ShellDialogHooks hooks;
};

// What the self-test harness gives a self-test run's set-up.
struct SelfTestSetup {
  std::shared_ptr<platform::VideoRecorder> recorder;
  std::shared_ptr<S3Transport> transport;
  // Makes the run from its folder and the secret store of its services.
  std::function<std::shared_ptr<SelfTest>(const std::filesystem::path& data_dir,
                                          const std::shared_ptr<platform::SecretStore>& secrets,
                                          const framework::AppHandle& app)>
      make;
};

struct SetupOptions {
  SelfTestMode mode = SelfTestMode::Normal;
  // The app-wide runtime, blocking pool and clock (made by `run`).
  std::shared_ptr<platform::Runtime> runtime;
  std::shared_ptr<platform::BlockingPool> blocking;
  std::shared_ptr<platform::BlockingPool> media_blocking;  // see ControllerServices
  std::shared_ptr<platform::Clock> clock;
  // Tells whether the calling thread is the window thread (editor calls must
  // never be awaited there).
  std::function<bool()> is_window_thread;
  // The platform services of a mode; build_platform_services when empty.
  std::function<platform::PlatformServices(platform::StartMode, platform::PlatformServiceInputs)>
      build_services;
  // The dialog host, built from the application and the clipboard service;
  // without it no dialog is shown (test programs).
  std::function<DialogHostBinding(const framework::AppHandle&, std::shared_ptr<platform::Clipboard>)>
      make_dialog_host;
  // The other areas' operations the menu and the flows start.
  ShellFlowHooks flow_hooks;
  // Self-test modes: the run's harness; without it no run starts.
  std::function<SelfTestSetup(SelfTestMode, std::shared_ptr<platform::Clock>)> self_test_setup;
  // Test seam: changes the controller's services before the controller is
  // built (a lower vault size limit, a hook in every save job).
  std::function<void(ControllerServices&)> adjust_services;
  // Told the managed state once it exists (before the main window opens).
  std::function<void(const framework::AppHandle&, const std::shared_ptr<DesktopState>&)> on_state_ready;
};

std::expected<void, framework::Error> setup_app(const SetupOptions& options, const framework::AppHandle& app);

// Options with a runtime, blocking pool and system clock of their own, for
// programs that host the shell without managing those (test programs).
SetupOptions standalone_setup_options(SelfTestMode mode);

// Every page command body bound so far: the controller's and the shell's.
std::shared_ptr<CommandBodies> make_command_bodies();

}  // namespace tarnix::desktop
