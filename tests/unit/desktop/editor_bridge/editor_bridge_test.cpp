// The bridge on the in-memory framework: events reach the main page only,
// editor calls are answered through the reply table or time out on the clock.
#include "desktop/editor_bridge/editor_bridge.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/json/reader.hpp"
#include "desktop/app/app_context.hpp"
#include "framework/fake/fake_app.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnix::desktop {
namespace {

namespace fw = tarnix::framework;
namespace asio = boost::asio;

// Each test window listens to all of these, so an event sent to the settings page by mistake would
// show up there. An event missing from this list has no listener in these tests.
const std::vector<std::string> kEvents = {"tarnix://status",
                                          "tarnix://sync-progress",
                                          "tarnix://rpc",
                                          "tarnix://dialog-notice",
                                          "tarnix://media",
                                          "tarnix://reload-editor",
                                          "tarnix://restore-draft-focus",
                                          "tarnix://vault-full"};

// The table, the clock and the runtime are created by their member initializers, so they exist
// before the constructor body hands the first two to the bridge. Calls run as coroutines on the
// runtime, the test plays the page by resolving ids in the table, and time passes only when a test
// advances the clock.
class EditorBridgeTest : public ::testing::Test {
 protected:
  EditorBridgeTest() {
    fw::AppBuilder builder;
    builder.setup = [](const fw::AppHandle&) -> std::expected<void, fw::Error> { return {}; };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
    bridge = std::make_shared<EditorBridge>(app, table, clock);
  }
  // Runs before the members are destroyed, so the runtime is shut down while the app, the table
  // and the bridge still exist.
  ~EditorBridgeTest() override { runtime->shutdown(); }

  void open_window(const std::string& label) {
    fw::WindowConfig config;
    config.label = label;
    ASSERT_TRUE(app->create_window(config));
    // Handler ids count from 1 within each window, one for each event.
    int id = 1;
    for (const auto& event : kEvents) {
      app->invoke_and_wait(label, "plugin:event|listen",
                           R"({"event":")" + event + R"(","handler":)" + std::to_string(id++) + "}");
    }
  }

  std::vector<fw::fake::DeliveredEvent> main_events() { return app->events("main"); }

  // Starts one "canReload" call and returns its future result.
  std::future<bool> start_can_reload() {
    // Shared, because the coroutine fulfils the promise after this function has returned.
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    // The bridge and the promise are passed as parameters, not captured. Parameters are kept in
    // the coroutine's own frame, while captures live in the lambda object, which is gone once this
    // statement ends and would dangle after the first suspension.
    runtime->spawn([](std::shared_ptr<EditorBridge> bridge,
                      std::shared_ptr<std::promise<bool>> promise) -> asio::awaitable<void> {
      bool answer = co_await bridge->ask_editor_can_reload();
      promise->set_value(answer);
    }(bridge, promise));
    return future;
  }

  // Waits until the page has received `count` rpc requests; returns the last one's id.
  std::uint64_t wait_for_request(std::size_t count) {
    // The count covers all rpc events since the window was opened, not just new ones, so a test
    // with several calls passes 1, 2, 3 and so on. A setClosing message is an rpc event too and
    // would be counted.
    for (;;) {
      std::vector<std::string> payloads;
      for (const auto& e : main_events()) {
        if (e.event == "tarnix://rpc") payloads.push_back(e.payload);
      }
      if (payloads.size() >= count) {
        auto value = json::parse_value(payloads[count - 1]);
        return *value->find("id")->as_u64();
      }
      std::this_thread::yield();
    }
  }

  std::shared_ptr<fw::fake::FakeApp> app;
  std::shared_ptr<RpcReplyTable> table = std::make_shared<RpcReplyTable>();
  // Stands still until advanced, which lets a deadline be tested to the millisecond without real
  // waiting.
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<EditorBridge> bridge;
  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("bridge-test", 2);
};

TEST_F(EditorBridgeTest, WithoutAMainWindowEverythingIsANoOpAndNoIdIsTaken) {
  // Another window is open, to show that events for a missing main window are not diverted to it.
  open_window("settings");
  bridge->show_status_text("x");
  bridge->show_sync_progress(true, true, true);
  bridge->show_dialog_notice("export_error", "x");
  bridge->send_media_event(json::Value(1));
  bridge->reload_editor();
  bridge->restore_draft_focus();
  bridge->send_set_closing(true);
  // Answers false without the clock being advanced, so the call does not wait for a timeout when
  // there is no page to ask.
  EXPECT_FALSE(start_can_reload().get());
  EXPECT_TRUE(app->events("settings").empty());
  open_window("main");
  auto result = start_can_reload();
  // The first request with a main window gets id 1, which proves that the calls made without one
  // used up no id.
  EXPECT_EQ(wait_for_request(1), 1u);
  table->resolve_rpc_reply(1, json::Value(true));
  EXPECT_TRUE(result.get());
}

TEST_F(EditorBridgeTest, EventsReachOnlyTheMainPageWithTheirPayloads) {
  open_window("main");
  open_window("settings");
  bridge->show_status_text("");
  bridge->show_sync_progress(false, true, false);
  bridge->show_dialog_notice("export_error", "Disk full");
  bridge->send_media_event(json::Value("plain"));
  bridge->reload_editor();
  // Sent with id 0, the id that belongs to no waiting call: no answer is expected, and the ids of
  // real calls start at 1.
  bridge->send_set_closing(true);
  bridge->restore_draft_focus();
  bridge->show_vault_full("The vault is full", "Free at least 2 MB");
  // With both texts empty the payload is null instead of an object with empty fields.
  bridge->show_vault_full("", "");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : main_events()) got.emplace_back(e.event, e.payload);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"tarnix://status", R"("")"},
      {"tarnix://sync-progress", R"({"hasSync":false,"syncing":true,"blockEditing":false})"},
      {"tarnix://dialog-notice", R"({"kind":"export_error","message":"Disk full"})"},
      {"tarnix://media", R"("plain")"},
      {"tarnix://reload-editor", "null"},
      {"tarnix://rpc", R"({"id":0,"method":"setClosing","args":true})"},
      {"tarnix://restore-draft-focus", "null"},
      {"tarnix://vault-full", R"({"message":"Free at least 2 MB","title":"The vault is full"})"},
      {"tarnix://vault-full", "null"},
  };
  // Names and payloads are compared as one list, so the order of delivery must match the order of
  // the calls.
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(app->events("settings").empty());
  EXPECT_GE(app->window("main")->focus_requests, 1);
}

TEST_F(EditorBridgeTest, CallsCountIdsAndTimeOutOnTheClock) {
  open_window("main");
  auto first = start_can_reload();
  // Waiting for the first request before starting the second makes sure that ids 1 and 2 belong to
  // the first and second call.
  EXPECT_EQ(wait_for_request(1), 1u);
  auto second = start_can_reload();
  EXPECT_EQ(wait_for_request(2), 2u);
  // The second call is answered first, since answers are matched by id and not by order.
  table->resolve_rpc_reply(2, json::Value(true));
  EXPECT_TRUE(second.get());
  // Unknown ids, id 0 and repeated answers change nothing.
  table->resolve_rpc_reply(0, json::Value(true));
  table->resolve_rpc_reply(99, json::Value(true));
  table->resolve_rpc_reply(2, json::Value(true));
  EXPECT_EQ(table->pending_count(), 1u);
  while (clock->pending_timers() == 0) std::this_thread::yield();
  // Together the two steps make 5000 ms: at 4999 the call is still waiting, and one more
  // millisecond ends it with false. The loop above makes sure a timer is set before time moves.
  clock->advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(first.get());
  EXPECT_EQ(table->pending_count(), 0u);
  table->resolve_rpc_reply(1, json::Value(true));  // late: dropped
}

TEST_F(EditorBridgeTest, AnswerAtTheDeadlineGivesTheValueOrNoneNeverBoth) {
  open_window("main");
  // The round doubles as the request count, because all rounds use the same window.
  for (std::size_t round = 1; round <= 100; ++round) {
    auto result = start_can_reload();
    auto id = wait_for_request(round);
    while (clock->pending_timers() == 0) std::this_thread::yield();
    // The answer and the deadline are let loose at the same moment on two threads, so either may
    // win. Repeating this gives both orders a chance to occur.
    std::thread page([&] { table->resolve_rpc_reply(id, json::Value(true)); });
    clock->advance(kEditorRpcTimeout);
    // The entry must be gone once both sides have finished, so the page thread is joined before
    // the table is checked.
    page.join();
    (void)result.get();  // true or false; the table holds nothing either way
    EXPECT_EQ(table->pending_count(), 0u);
  }
}

// Notes with pictures of megabytes: the page is given the time to read and
// take them, past the deadline of the small calls, and no more.
TEST_F(EditorBridgeTest, ACallCarryingLargeNotesWaitsLongerForItsAnswer) {
  open_window("main");
  Note note;
  note.id = "p";
  note.title = "Scan";
  // Each note carries three times the bytes that earn one extra second, so two notes earn six. The
  // markup and titles on top earn no seventh, as only whole seconds count.
  note.body =
      "<img src=\"data:image/png;base64," + std::string(3 * kEditorRpcBytesPerExtraSecond, 'A') + "\">";
  const std::vector<Note> notes{note, note};  // more than 24 MiB: six seconds more
  struct Case {
    bool answers;
    bool taken;
  };
  // Not reset between the rows, because the requests of both rows are counted on the same window.
  std::size_t round = 0;
  for (const Case row : {Case{true, true}, Case{false, false}}) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto result = promise->get_future();
    runtime->spawn([](std::shared_ptr<EditorBridge> bridge, std::vector<Note> notes,
                      std::shared_ptr<std::promise<bool>> promise) -> asio::awaitable<void> {
      promise->set_value(co_await bridge->apply_synced_notes_in_editor(std::move(notes)));
    }(bridge, notes, promise));
    const auto id = wait_for_request(++round);
    while (clock->pending_timers() == 0) std::this_thread::yield();
    clock->advance(kEditorRpcTimeout + std::chrono::seconds(5));
    // The clock is now at the small timeout plus 5 of the 6 extra seconds. The 50 ms are real
    // time, in which a call that gave up too early could still deliver its result.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the page was given no more time than for a small call";
    // In the first row the answer arrives before the last second passes and counts. In the second
    // row that second reaches the deadline and the call gives false.
    if (row.answers) table->resolve_rpc_reply(id, json::Value(true));
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(result.get(), row.taken);
    EXPECT_EQ(table->pending_count(), 0u);
  }
}

TEST_F(EditorBridgeTest, MenuIsRebuiltOnlyWhenTheModeChanges) {
  MenuState locked;
  locked.launch_draft_mode = true;
  auto first = build_app_menu(*app, false, locked, true);
  ASSERT_TRUE(first);
  // Kept to show below that an update in the same mode changes this very item in place; after a
  // rebuild the old handle would not follow the new state.
  auto first_settings = first->settings;
  bridge->apply_menu_state(locked);  // nothing installed: nothing happens
  bridge->install_app_menu(false, *first);
  MenuState open;
  open.vault_open = open.key_loaded = open.vault_usable = true;
  bridge->update_app_menu(false, open);
  EXPECT_TRUE(first_settings->is_enabled());
  EXPECT_EQ(bridge->installed_menu_mode(), false);
  open.decoy_active = true;
  // The mode changes from main to decoy, so the menu is replaced. This call passes no check mark,
  // which therefore has to come from the menu installed before.
  bridge->update_app_menu(true, open);
  EXPECT_EQ(bridge->installed_menu_mode(), true);
  ASSERT_TRUE(app->menu());
  // The decoy menu lacks the main-vault items; the check mark carried over.
  bool found_previews_checked = false;
  bool found_export = false;
  auto bar = *app->menu();
  for (const auto& menu : bar.menus) {
    for (const auto& entry : menu.entries) {
      // Entries of other kinds are skipped, as they hold no item with an id.
      if (auto item = std::get_if<fw::MenuItemHandle>(&entry.value)) {
        if ((*item)->id() == "video_previews") found_previews_checked = (*item)->is_checked() == true;
        if ((*item)->id() == "export_vault") found_export = true;
      }
    }
  }
  EXPECT_TRUE(found_previews_checked);
  EXPECT_FALSE(found_export);
}

TEST(EditorBridgeDeathTest, AnEditorCallAwaitedOnTheWindowThreadIsAFatalError) {
  // In this style the child process starts the test binary afresh instead of going on from a fork,
  // which matters because the body starts a runtime.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The last constructor argument makes the bridge believe that it is on the window thread. No
  // main window is opened, so the guard has to come before the early false that a missing window
  // gives. The body then waits on a promise that is never fulfilled, so the child can end only
  // through the fatal error.
  EXPECT_DEATH(
      {
        fw::AppBuilder builder;
        auto app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
        auto runtime = platform::Runtime::start("death", 1);
        auto bridge =
            std::make_shared<EditorBridge>(app, std::make_shared<RpcReplyTable>(),
                                           std::make_shared<platform::VirtualClock>(), [] { return true; });
        std::promise<void> never;
        runtime->spawn([](std::shared_ptr<EditorBridge> bridge) -> asio::awaitable<void> {
          (void)co_await bridge->ask_editor_can_reload();
        }(bridge));
        never.get_future().wait();
      },
      "editor call awaited on the window thread");
}

}  // namespace
}  // namespace tarnix::desktop
