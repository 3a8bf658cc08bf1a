// The setup hook on the in-memory framework in the three start modes.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>

#include "desktop/app/app_context.hpp"
#include "desktop/app/setup.hpp"
#include "desktop/controller/startup_gate.hpp"
#include "desktop/editor_bridge/editor_bridge.hpp"
#include "desktop/prefs/prefs_store.hpp"
#include "desktop/shell/setup_app.hpp"
#include "desktop/shell/shell_events.hpp"
#include "framework/fake/fake_app.hpp"
#include "platform/base/paths.hpp"
#include "platform/linux/atomic_file.hpp"
#include "tests/support/scoped_umask.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace fw = tarnix::framework;

namespace tarnix::desktop::testing {
namespace {

// System facts whose data folder is given (or missing).
class FixedSystemInfo final : public platform::SystemInfo {
 public:
  explicit FixedSystemInfo(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  std::expected<std::filesystem::path, platform::PlatformError> get_data_dir() override {
    if (!dir_) return std::unexpected(platform::PlatformError::unavailable("no data folder"));
    return *dir_;
  }
  std::string get_device_name() override { return "test-device"; }
  platform::DateLocaleConfig get_date_locale() override { return {}; }

 private:
  std::optional<std::filesystem::path> dir_;
};

class SetupAppTest : public ControllerTest {
 protected:
  // The data folder is deleted before the state is released, since its path is read through the
  // controller that the state holds. Only a self-test start has its folder removed; after a normal
  // start it is one that the test or the framework supplied. A test that ended before app was set
  // gets a null state here and skips both steps.
  ~SetupAppTest() override {
    if (auto state = app ? app->state<DesktopState>() : nullptr) {
      if (state->controller->services().self_test)
        std::filesystem::remove_all(state->controller->services().data_dir);
    }
    if (app) release_desktop_state(app);
  }

  // The folder matters in Normal mode alone. An empty value there does not mean an empty path:
  // FixedSystemInfo turns it into an unavailable error. In the other modes the argument is ignored
  // and build_services keeps its default.
  SetupOptions options(SelfTestMode mode, std::optional<std::filesystem::path> system_dir) {
    SetupOptions o;
    o.mode = mode;
    o.runtime = runtime;
    o.blocking = pool;
    o.clock = clock;
    if (mode == SelfTestMode::Normal) {
      // The self-test doubles stand in for the desktop services; the data
      // folder comes from the system facts as in a normal start.
      o.build_services = [system_dir](platform::StartMode, platform::PlatformServiceInputs inputs) {
        // The start mode handed to the hook is not used: the doubles are built even though the app
        // starts as Normal. The system facts can be swapped only once the build has filled the
        // struct.
        auto services = platform::build_platform_services(platform::StartMode::SelfTest, std::move(inputs));
        services.system_info = std::make_shared<FixedSystemInfo>(system_dir);
        return services;
      };
    }
    return o;
  }

  // Wires the hooks, then builds and starts the app. The ASSERT inside returns from this helper
  // only, so a failed start marks the test as failed while its body goes on.
  void start(SetupOptions o, std::string identifier = "org.tarnix.unittest.setup") {
    fw::AppBuilder builder;
    builder.commands = [bodies = std::shared_ptr<const CommandBodies>(make_command_bodies())](
                           fw::Invocation& call) { return invoke_handler(bodies, call); };
    builder.single_instance = o.mode == SelfTestMode::Normal;
    builder.on_second_instance = [](const fw::AppHandle& handle, std::vector<std::string>, std::string) {
      on_second_instance(handle);
    };
    builder.setup = [o](const fw::AppHandle& handle) { return setup_app(o, handle); };
    auto context = generate_app_context();
    context->identifier = std::move(identifier);
    // Stored in the member before the app is started, so the destructor can release the state even
    // when the start fails.
    app = fw::fake::FakeApp::build(std::move(builder), context);
    ASSERT_TRUE(app->start());
  }

  std::shared_ptr<DesktopState> state() { return app->state<DesktopState>(); }

  std::shared_ptr<fw::fake::FakeApp> app;
};

TEST_F(SetupAppTest, NormalStartBuildsTheControllerMenuStateAndVisibleWindow) {
  platform::SystemAtomicWriter writer;
  // Must come before start(), because the menu's check item tested at the end takes its value from
  // this file during set-up.
  ASSERT_TRUE(save_desktop_prefs(true, dir, writer));
  start(options(SelfTestMode::Normal, dir));

  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->title, "Tarnixleaf");
  EXPECT_EQ(main->width, 960);
  EXPECT_EQ(main->min_height, 430);
  EXPECT_TRUE(main->config.dark_theme);

  auto desktop = state();
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(desktop->controller);
  EXPECT_EQ(desktop->self_test, nullptr);
  EXPECT_TRUE(desktop->controller->is_launch_draft_mode());
  EXPECT_FALSE(desktop->controller->current_vault_document());
  // The flag follows the start mode and not the doubles, which options() builds with
  // StartMode::SelfTest. The destructor depends on this: were the flag true, it would delete the
  // folder given by the test.
  EXPECT_FALSE(desktop->controller->services().self_test);
  EXPECT_EQ(desktop->controller->services().data_dir, dir);
  auto bridge = std::dynamic_pointer_cast<EditorBridge>(desktop->controller->services().ui);
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->rpc_replies(), desktop->rpc_replies);
  // The normal menu variant, its check item from "preferences.json".
  EXPECT_EQ(bridge->installed_menu_mode(), std::optional<bool>(false));
  EXPECT_TRUE(bridge->video_previews_checked());
  ASSERT_TRUE(app->menu());
  EXPECT_EQ(app->menu()->menus.size(), 3u);
}

// At start the data folder is made private and a crashed save's temporary file
// goes; a file that only looks like one stays.
TEST_F(SetupAppTest, NormalStartTightensTheDataFolderAndRemovesTheWritersLeftovers) {
  const std::filesystem::path data = dir / "Tarnixleaf Data";
  std::filesystem::create_directories(data);
  // chmod sets the exact bits, where a mode given at creation would pass through the umask.
  // Beginning at 0755 makes the later 0700 a change made by the start.
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  std::ofstream(platform::vault_file_path(data)) << "vault";
  // This name comes from the writer's own naming function, so it is one that a broken-off save can
  // leave. The look-alike carries the same number padded to sixteen hex digits under a
  // hand-written name, and must survive the clean-up.
  const auto leftover = data / platform::atomic_temp_file_name(platform::vault_file_path(data), 0x1234abcd);
  const auto look_alike = data / "notebook.tarnixvault.tmp-000000001234abcd";
  for (const auto& path : {leftover, look_alike}) std::ofstream(path) << "partial";

  start(options(SelfTestMode::Normal, data));

  EXPECT_EQ(state()->controller->services().data_dir, data);
  EXPECT_EQ(tarnix::testing::mode_of(data.c_str()), 0700);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(look_alike));
  EXPECT_TRUE(std::filesystem::exists(platform::vault_file_path(data)));
}

TEST_F(SetupAppTest, NormalStartCreatesAMissingDataFolderPrivate) {
  const std::filesystem::path data = dir / "share" / "Tarnixleaf Data";
  {
    // With a umask of 0, a folder made with default bits would come out as 0777, so 0700 can only
    // come from a mode the start asks for. A umask of 077 would hide the difference.
    tarnix::testing::ScopedUmask umask(0);
    start(options(SelfTestMode::Normal, data));
  }
  EXPECT_EQ(tarnix::testing::mode_of(data.c_str()), 0700);
  EXPECT_EQ(tarnix::testing::mode_of(data.parent_path().c_str()), 0700);
}

TEST_F(SetupAppTest, NormalStartFallsBackToTheFrameworksDataFolder) {
  // When the system facts give no folder, the start must not fail but take the one the framework
  // names.
  start(options(SelfTestMode::Normal, std::nullopt), "org.tarnix.unittest.setup-fallback");
  auto expected = app->app_local_data_dir();
  ASSERT_TRUE(expected);
  EXPECT_EQ(state()->controller->services().data_dir, *expected);
  EXPECT_TRUE(app->window("main"));
}

TEST_F(SetupAppTest, SelfTestStartOpensAFixtureVaultInAHiddenWindow) {
  start(options(SelfTestMode::SelfTest, std::nullopt));
  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->visible);
  auto controller = state()->controller;
  EXPECT_TRUE(controller->services().self_test);
  EXPECT_NE(controller->services().data_dir, dir);
  EXPECT_TRUE(controller->services().data_dir.filename().string().starts_with("Notebook-test-"));
  EXPECT_FALSE(controller->is_launch_draft_mode());
  ASSERT_TRUE(controller->current_vault_document());
  EXPECT_FALSE(controller->is_decoy_active());
}

TEST_F(SetupAppTest, LaunchDraftSelfTestStartOpensNoVault) {
  // The window and services are those of a self-test start, but the controller stays in draft mode
  // because no fixture vault is opened.
  start(options(SelfTestMode::LaunchDraft, std::nullopt));
  EXPECT_FALSE(app->window("main")->visible);
  auto controller = state()->controller;
  EXPECT_TRUE(controller->services().self_test);
  EXPECT_TRUE(controller->is_launch_draft_mode());
  EXPECT_FALSE(controller->current_vault_document());
}

TEST_F(SetupAppTest, TheFirstCommandFindsTheDesktopState) {
  start(options(SelfTestMode::Normal, dir));
  auto reply = app->invoke_and_wait("main", "bootstrap_editor", "{}");
  auto* json = std::get_if<fw::JsonReply>(&reply);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->json.starts_with("{"));
}

// While a vault is being opened, the page's start-up request waits for its
// install and is then answered; one that comes after the install at once.
TEST_F(SetupAppTest, TheStartUpWaitsWhileAVaultIsBeingOpened) {
  start(options(SelfTestMode::Normal, dir));
  auto controller = state()->controller;
  std::optional<StartupHold> hold(std::in_place, *controller);
  auto waiting = app->invoke("main", "bootstrap_editor", "{}");
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Changed while the request is held, so finding this id in the reply proves that the state is
  // read after the hold ends. The lock is a temporary, released before reset() lets the request go
  // on.
  controller->state().lock()->selected_note_id = "chosen";  // as the install leaves it
  hold.reset();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto reply = waiting.get();
  auto* json = std::get_if<fw::JsonReply>(&reply);
  ASSERT_TRUE(json);
  EXPECT_NE(json->json.find("\"selectedNoteId\":\"chosen\""), std::string::npos) << json->json;
  EXPECT_TRUE(std::holds_alternative<fw::JsonReply>(app->invoke_and_wait("main", "bootstrap_editor", "{}")));
}

TEST_F(SetupAppTest, ASecondStartBringsTheMainWindowForward) {
  start(options(SelfTestMode::Normal, dir));
  // Hidden first, since the normal start already shows the window and the visibility check below
  // would otherwise prove nothing.
  ASSERT_TRUE(app->window_do("main", fw::WindowOp::Hide));
  app->start_second_instance({"tarnixleaf"}, "/");
  auto main = app->window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_FALSE(main->minimized);
  EXPECT_EQ(main->focus_requests, 1);
}

}  // namespace
}  // namespace tarnix::desktop::testing
