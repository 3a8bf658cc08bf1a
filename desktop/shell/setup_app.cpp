/*
 * Assembles the application in one pass, each stage feeding the next: platform services go into
 * the controller's services, the controller into the menu and the managed state, and the window
 * comes after all of them. The controller, the bridge and the reply table are shared objects that
 * several of these stages hold. A step that returns an error ends setup at once, except the data
 * folder's preparation and the self-test vault, whose failures are passed over. The command bodies
 * are bound separately, by make_command_bodies.
 */
#include "desktop/shell/setup_app.hpp"

#include "core/util/fatal.hpp"
#include "desktop/app/setup.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/editor_bridge/editor_bridge.hpp"
#include "desktop/menu/menu.hpp"
#include "desktop/prefs/prefs_store.hpp"
#include "desktop/shell/controller_commands.hpp"
#include "desktop/shell/shell_commands.hpp"
#include "desktop/shell/shell_events.hpp"
#include "platform/base/thread_scheduler.hpp"
#include "platform/clipboard/gtk_clipboard.hpp"
#include "platform/linux/atomic_file.hpp"
#include "platform/linux/data_folder.hpp"
#include "platform/net/websocket_connector.hpp"
#include "platform/relay/notify_relay.hpp"
#include "platform/relay/random_fraction.hpp"

namespace tarnix::desktop {

namespace fw = tarnix::framework;

namespace {

// The switch has no default, so Normal and a value outside the enumerators both end at the last
// return.
platform::StartMode start_mode(SelfTestMode mode) {
  switch (mode) {
    case SelfTestMode::SelfTest:
      return platform::StartMode::SelfTest;
    case SelfTestMode::LaunchDraft:
      return platform::StartMode::SelfTestLaunchDraft;
    case SelfTestMode::Normal:
      break;
  }
  return platform::StartMode::Normal;
}

// The system's data folder, else the framework's folder for this application.
std::expected<std::filesystem::path, fw::Error> normal_data_dir(platform::SystemInfo& info,
                                                                const fw::App& app) {
  if (auto dir = info.get_data_dir()) return *dir;
  return app.app_local_data_dir();
}

}  // namespace

std::expected<void, fw::Error> setup_app(const SetupOptions& options, const fw::AppHandle& app) {
  const SelfTestMode mode = options.mode;
  auto rpc_replies = std::make_shared<RpcReplyTable>();
  // The managed state gets this same table further down, so a page's editor_rpc_reply resolves
  // entries in the table the bridge was given.
  auto bridge = std::make_shared<EditorBridge>(app, rpc_replies, options.clock, options.is_window_thread);

  platform::PlatformServiceInputs inputs;
  std::filesystem::path data_dir;
  SelfTestSetup self_test_setup;
  // A self-test folder is made before the services, which take it as an input. A normal run goes
  // the other way round: system_info, itself one of the services, is asked for the folder once
  // they are built.
  if (mode != SelfTestMode::Normal) {
    auto made = create_self_test_data_dir();
    if (!made) return std::unexpected(fw::Error{made.error().message()});
    data_dir = *made;
    inputs.self_test_data_dir = data_dir;
    // Without a harness the set-up keeps its defaults: no recorder, no transport and an empty
    // make, which is tested before it is called.
    if (options.self_test_setup) self_test_setup = options.self_test_setup(mode, options.clock);
    inputs.self_test_recorder = self_test_setup.recorder;
  } else {
    // Copies of secrets, pasted files and images go through the system's clipboard.
    inputs.system_clipboard = platform::create_gtk_clipboard();
  }
  auto build = options.build_services ? options.build_services : platform::build_platform_services;
  platform::PlatformServices platform_services = build(start_mode(mode), std::move(inputs));
  if (mode == SelfTestMode::Normal) {
    auto dir = normal_data_dir(*platform_services.system_info, *app);
    if (!dir) return std::unexpected(dir.error());
    data_dir = *dir;
  }
  // Best effort: a folder that cannot be made here fails its first write with its own text.
  (void)platform::prepare_data_folder(data_dir);

  // Comes after the services because the host is built with their clipboard. Without a factory the
  // port is null and the hooks are empty, which the quit and lock steps test for.
  DialogHostBinding dialogs = options.make_dialog_host
                                  ? options.make_dialog_host(app, platform_services.clipboard)
                                  : DialogHostBinding{};

  ControllerServices services;
  services.data_dir = data_dir;
  services.local_unlock = platform_services.local_unlock;
  services.secret_store = platform_services.secret_store;
  services.owner_authenticator = platform_services.owner_authenticator;
  services.clipboard = platform_services.clipboard;
  services.system_info = platform_services.system_info;
  // The controller reaches the page through the bridge: locking, for example, fetches the pending
  // edits and reloads the editor by way of services.ui.
  services.ui = bridge;
  services.dialogs = dialogs.port;
  services.camera = platform_services.qr_scanner;
  services.recorder = platform_services.video_recorder;
  services.self_test = mode != SelfTestMode::Normal;
  services.s3_transport = self_test_setup.transport;
  services.runtime = options.runtime;
  services.blocking = options.blocking;
  services.media_blocking = options.media_blocking;
  services.clock = options.clock;
  if (mode == SelfTestMode::Normal) {
    // The relay connects only once sync names a relay URL for the open vault.
    services.relay =
        platform::create_notify_relay(platform::create_socket_connector(), platform::start_notify_scheduler(),
                                      platform::random_unit_fraction);
  }
  // Runs once the fields above are filled, so it can replace any of them, and before the move
  // below, after which this local must not be read.
  if (options.adjust_services) options.adjust_services(services);
  // The flag is false for SelfTest alone: LaunchDraft passes true like Normal, although
  // services.self_test is set for both test modes.
  auto controller = new_controller(std::move(services), mode != SelfTestMode::SelfTest);

  if (mode == SelfTestMode::SelfTest) {
    // A fixture that cannot be made leaves the run without an open vault.
    if (auto fixture = create_self_test_vault(*controller); fixture && *fixture) {
      auto& made = **fixture;
      // The vault is activated before the menu state is computed, so the first menu is built from
      // the controller as it stands with the fixture open.
      activate_vault(*controller, false, std::move(made.document), std::move(made.key),
                     std::move(made.notebook_json), std::nullopt);
    }
  }
  install_relay_listeners(controller);

  const MenuState menu_state = compute_menu_state(*controller);
  const bool show_video_previews = load_desktop_prefs(controller->services().data_dir);
  auto menu = build_app_menu(*app, false, menu_state, show_video_previews);
  if (!menu) return std::unexpected(menu.error());
  // Copied out first, because the next line moves the whole menu into the bridge and menu->bar
  // would then be a moved-from value.
  fw::MenuBar bar = menu->bar;
  bridge->install_app_menu(false, std::move(*menu));
  if (auto set = app->set_menu(std::move(bar)); !set) return set;
  MenuEventContext menu_context{controller, bridge, std::make_shared<platform::SystemAtomicWriter>()};
  // The context is captured by value: the handler runs after this function has returned and its
  // locals are gone.
  app->on_menu_event([menu_context](const fw::AppHandle& handle, const std::string& id) {
    on_menu_event(menu_context, handle, id);
  });

  auto state = std::make_shared<DesktopState>();
  state->controller = controller;
  state->rpc_replies = rpc_replies;
  state->dialogs = dialogs.port;
  // Only the hooks are moved. The port was copied into the controller's services above, so the
  // controller and the state share one dialog host.
  state->dialog_hooks = std::move(dialogs.hooks);
  state->flow_hooks = options.flow_hooks;
  state->cancel_owner_prompts = platform_services.cancel_owner_prompts;
  // Stays empty in a normal run: this folder is removed when the program exits, so the user's own
  // data folder must never be put here.
  if (mode != SelfTestMode::Normal) state->self_test_folder = data_dir;
  if (self_test_setup.make)
    state->self_test = self_test_setup.make(data_dir, platform_services.secret_store, app);
  // Must come before the window is created: a page command that finds no managed state is answered
  // with an error and its body does not run.
  app->manage(state);
  if (options.on_state_ready) options.on_state_ready(app, state);

  // No native owner handle on this system: the owner-window cell stays zero.
  return app->create_window(main_window_config(mode));
}

// Leaves the factories, the hooks and media_blocking empty, so setup_app uses
// build_platform_services and an empty dialog binding.
SetupOptions standalone_setup_options(SelfTestMode mode) {
  SetupOptions options;
  options.mode = mode;
  options.runtime = platform::Runtime::start("tarnix-shell", 1);
  options.blocking = std::make_shared<platform::BlockingPool>(1);
  options.clock = platform::system_clock();
  return options;
}

// A failed bind is fatal rather than passed over because each binder stops at its first error, and
// invoke_handler returns false for a command left without a body.
std::shared_ptr<CommandBodies> make_command_bodies() {
  auto bodies = std::make_shared<CommandBodies>();
  if (auto bound = bind_controller_commands(*bodies); !bound) fatal("command binding: " + bound.error());
  if (auto bound = bind_shell_commands(*bodies); !bound) fatal("command binding: " + bound.error());
  return bodies;
}

}  // namespace tarnix::desktop
