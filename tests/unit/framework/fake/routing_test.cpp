// Commands, permissions, events and windows through the in-memory framework.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "framework/fake/fake_app.hpp"

namespace fw = tarnix::framework;
using fw::fake::FakeApp;

namespace {

// The access table maps a command to the window labels that may call it. The event commands are
// open to the three windows of the fixture, the dialog and opener commands to main alone. The 403
// answers expected below follow from these entries, so a change here changes them.
std::shared_ptr<fw::AppContext> test_context() {
  auto context = std::make_shared<fw::AppContext>();
  context->product_name = "Test";
  context->identifier = "org.example.test";
  for (const char* cmd : {"plugin:event|listen", "plugin:event|unlisten"}) {
    context->allowed_commands[cmd] = {"main", "settings", "sensitive"};
  }
  for (const char* cmd : {"plugin:dialog|open", "plugin:opener|open_url"}) {
    context->allowed_commands[cmd] = {"main"};
  }
  context->opener_scope = {"mailto:*", "https://*"};
  return context;
}

// Flattens a reply so that a test can compare it with one string. Byte replies become just "bytes"
// without their content, so a test that cares about the content has to look into the variant
// itself.
std::string json_of(const fw::CommandReply& reply) {
  if (const auto* json = std::get_if<fw::JsonReply>(&reply)) return json->json;
  if (const auto* error = std::get_if<fw::ErrorReply>(&reply))
    return "error " + std::to_string(error->status) + ": " + error->message;
  return "bytes";
}

// Gives each test a started app with the windows main, settings and sensitive. The callbacks
// capture the fixture and record into calls and window_events, which the tests then read.
class FakeAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::AppBuilder builder;
    builder.opener_plugin = true;
    builder.commands = [this](fw::Invocation& call) {
      // Recorded before the name is looked at, so a declined command leaves an entry too.
      calls.push_back(call.label + " " + call.name + " " + call.args);
      if (call.name == "whoami") {
        call.responder.json(fw::json_string(call.label));
      } else if (call.name == "blob") {
        call.responder.bytes({0, 1, 2, 255});
      } else if (call.name == "fails") {
        call.responder.error("Unauthorized window.");
      } else if (call.name == "later") {
        // The thread holds its own copy of the responder, so the answer may come after the
        // dispatcher has returned.
        std::thread([responder = call.responder] { responder.json("42"); }).detach();
      } else {
        // False says that the name is not one of the program's, and the caller then gets a 404.
        // True only says that the command was accepted; its answer may still be on the way.
        return false;
      }
      return true;
    };
    builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
      for (const char* label : {"main", "settings", "sensitive"}) {
        fw::WindowConfig config;
        config.label = label;
        auto made = app->create_window(config);
        // The first window that cannot be made ends the setup with its error.
        if (!made) return made;
      }
      return {};
    };
    builder.window_events = [this](const fw::AppHandle&, fw::WindowEvent& event) {
      // keep_main_open is read at each event, so a test can switch it between two close requests.
      // Other windows are never held open.
      if (event.kind == fw::WindowEvent::Kind::CloseRequested && event.label == "main" && keep_main_open) {
        event.prevent_close();
      }
      window_events.push_back(event.label +
                              (event.kind == fw::WindowEvent::Kind::Destroyed ? " destroyed" : " other"));
    };
    app = FakeApp::build(std::move(builder), test_context());
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // against an app that did not start.
    ASSERT_TRUE(app->start());
  }

  // Registers a listener through the same command a page uses, access check included; the reply
  // repeats the handler's number. The event name is pasted into the JSON unescaped, so it must
  // hold no quotes or backslashes. A failed assertion leaves only this helper, and the calling
  // test goes on.
  void listen(const std::string& label, const std::string& event, int id) {
    auto reply = app->invoke_and_wait(label, "plugin:event|listen",
                                      R"({"event":")" + event + R"(","handler":)" + std::to_string(id) + "}");
    ASSERT_EQ(json_of(reply), std::to_string(id));
  }

  std::shared_ptr<FakeApp> app;
  std::vector<std::string> calls;
  std::vector<std::string> window_events;
  bool keep_main_open = false;
};

TEST_F(FakeAppTest, CommandsCarryTheCallingWindowsLabelAndAnswerEveryReplyKind) {
  EXPECT_EQ(json_of(app->invoke_and_wait("main", "whoami", "{}")), "\"main\"");
  // The label comes from the calling window. A label in the arguments cannot replace it.
  EXPECT_EQ(json_of(app->invoke_and_wait("settings", "whoami", R"({"label":"main"})")), "\"settings\"");
  auto bytes = app->invoke_and_wait("main", "blob", "{}");
  ASSERT_TRUE(std::holds_alternative<fw::BytesReply>(bytes));
  EXPECT_EQ(std::get<fw::BytesReply>(bytes).bytes, (fw::Bytes{0, 1, 2, 255}));
  EXPECT_EQ(json_of(app->invoke_and_wait("main", "fails", "{}")), "error 400: Unauthorized window.");
  EXPECT_EQ(json_of(app->invoke_and_wait("main", "later", "{}")), "42");
}

TEST_F(FakeAppTest, UnknownCommandsAreNotFoundAndNoBodyRuns) {
  calls.clear();
  // Command names are case-sensitive: WhoAmI is not whoami.
  EXPECT_EQ(json_of(app->invoke_and_wait("main", "WhoAmI", "{}")), "error 404: command WhoAmI not found");
  EXPECT_EQ(calls.size(), 1u);  // the dispatcher looked and declined
}

TEST_F(FakeAppTest, FrameworkCommandsFollowTheAccessTable) {
  calls.clear();
  struct Case {
    const char* label;
    const char* command;
    const char* args;
    const char* expected;
  };
  // The access table is consulted first. For dialog|open, sensitive gets 403, while main passes
  // the table and gets 404 because only the opener plugin is switched on. A command absent from
  // the table, such as plugin:window|close, is 403 even for main. The opener then checks the URL
  // against its scope, and listen checks its arguments.
  const Case cases[] = {
      {"sensitive", "plugin:dialog|open", "{}",
       "error 403: plugin:dialog|open not allowed on window \"sensitive\""},
      {"main", "plugin:dialog|open", "{}", "error 404: command plugin:dialog|open not found"},
      {"intruder", "plugin:event|listen", R"({"event":"x","handler":1})",
       "error 403: plugin:event|listen not allowed on window \"intruder\""},
      {"main", "plugin:window|close", "{}", "error 403: plugin:window|close not allowed on window \"main\""},
      {"main", "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})",
       "error 403: Not allowed to open url file:///etc/passwd"},
      {"settings", "plugin:opener|open_url", R"({"url":"https://example.org/"})",
       "error 403: plugin:opener|open_url not allowed on window \"settings\""},
      {"main", "plugin:opener|open_url", R"({"url":"https://example.org/"})", "null"},
      {"main", "plugin:opener|open_url", R"({"url":"MAILTO:someone@example.org"})", "null"},
      {"main", "plugin:event|listen", R"({"event":"bad name","handler":1})", "error 400: invalid event name"},
      {"main", "plugin:event|listen", R"({"event":"x","handler":-1})",
       "error 400: invalid arguments for command plugin:event|listen"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_of(app->invoke_and_wait(c.label, c.command, c.args)), c.expected)
        << c.label << " " << c.command;
  }
  EXPECT_TRUE(calls.empty()) << "framework commands never reach the program's dispatcher";
  // Only the URLs that passed both checks were opened, in call order and spelled as given: the
  // scope ignores the case of MAILTO but does not rewrite it.
  EXPECT_EQ(app->opened_urls(),
            (std::vector<std::string>{"https://example.org/", "MAILTO:someone@example.org"}));
}

TEST_F(FakeAppTest, EventsReachOnlyTheTargetWindowsListeners) {
  listen("main", "tarnix://status", 1);
  // The same handler number in two windows does not clash, since listeners belong to their window.
  listen("settings", "tarnix://status", 1);
  listen("settings", "tarnix://settings-refresh", 2);

  ASSERT_TRUE(app->emit_to("main", "tarnix://status", R"("Saved locally")"));
  ASSERT_TRUE(app->emit_to("settings", "tarnix://settings-refresh", "null"));
  // Sending to a window that exists but does not listen succeeds and delivers nothing.
  ASSERT_TRUE(app->emit_to("sensitive", "tarnix://status", R"("nobody listens")"));
  ASSERT_TRUE(app->emit_to("main", "tarnix://other", "1"));

  auto main_events = app->events("main");
  ASSERT_EQ(main_events.size(), 1u);
  EXPECT_EQ(main_events[0].event, "tarnix://status");
  EXPECT_EQ(main_events[0].payload, R"("Saved locally")");
  auto settings_events = app->events("settings");
  // settings listens to the status event too, but that one was sent to main, so only the refresh
  // arrives here.
  ASSERT_EQ(settings_events.size(), 1u);
  EXPECT_EQ(settings_events[0].event, "tarnix://settings-refresh");
  EXPECT_TRUE(app->events("sensitive").empty());

  // After unlisten the page no longer receives it.
  ASSERT_EQ(json_of(app->invoke_and_wait("main", "plugin:event|unlisten",
                                         R"({"event":"tarnix://status","handler":1})")),
            "null");
  ASSERT_TRUE(app->emit_to("main", "tarnix://status", R"("again")"));
  EXPECT_EQ(app->events("main").size(), 1u);
}

TEST_F(FakeAppTest, EmitRefusesScriptTextAndMissingWindows) {
  listen("main", "evt", 1);
  // Payload and event name end up in script text like that of event_delivery_script, so a payload
  // must be one JSON value and a name must not be able to close the call.
  EXPECT_FALSE(app->emit_to("main", "evt", "1); alert(1); (1"));
  EXPECT_FALSE(app->emit_to("main", "evt'); alert(1); ('", "1"));
  EXPECT_FALSE(app->emit_to("nowhere", "evt", "1"));
  // A JSON payload arrives as a normalised JSON literal.
  ASSERT_TRUE(app->emit_to("main", "evt", R"( { "a" : "</script>\u2028" } )"));
  EXPECT_EQ(app->events("main").back().payload, "{\"a\":\"</script>\u2028\"}");
}

TEST_F(FakeAppTest, EmitTakingTheTextDeliversAsFromAViewAndInOrder) {
  listen("main", "evt", 1);
  const std::string large = R"({"text":")" + std::string(300 * 1024, 'x') + R"("})";
  struct Case {
    std::string payload;
    bool taken;
  };
  const Case sent[] = {{large, true}, {R"( [1, "é"] )", false}, {"null", true}, {large, false}, {"2", true}};
  for (const Case& c : sent) {
    // A fresh copy for each send, because a taken string may be left empty while the payload in
    // the table is needed again for comparison.
    std::string given = c.payload;
    ASSERT_TRUE(c.taken ? app->emit_to("main", "evt", std::move(given))
                        : app->emit_to("main", "evt", std::string_view(given)));
  }
  const auto events = app->events("main");
  ASSERT_EQ(events.size(), std::size(sent));
  // nullptr stands for the large payload, which has no spaces to lose and must come back byte for
  // byte.
  const char* literals[] = {nullptr, R"([1,"é"])", "null", nullptr, "2"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, "evt");
    EXPECT_EQ(events[i].payload, literals[i] ? std::string(literals[i]) : large) << "event " << i;
  }

  // Refusals give the same reason either way and leave the text with the caller.
  const std::tuple<const char*, const char*, const char*> refused[] = {
      {"main", "evt); (", "1"}, {"main", "evt", "1); alert(1); (1"}, {"nowhere", "evt", "1"}};
  for (const auto& [label, event, text] : refused) {
    std::string given = text;
    // The view goes first since it cannot change the string, so both calls see the same text.
    auto viewed = app->emit_to(label, event, std::string_view(given));
    // std::move alone moves nothing; the string is emptied only if the callee takes it, which a
    // refusal must not do.
    auto taken = app->emit_to(label, event, std::move(given));
    ASSERT_FALSE(viewed);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, viewed.error().message) << label << " " << event;
    EXPECT_EQ(given, text) << "a refused event keeps the caller's text";  // NOLINT(bugprone-use-after-move)
  }
  EXPECT_EQ(app->events("main").size(), std::size(sent));
}

TEST_F(FakeAppTest, EmitToAllWindowsReachesEveryListener) {
  listen("main", "tick", 1);
  listen("sensitive", "tick", 7);
  ASSERT_TRUE(app->emit("tick", "true"));
  EXPECT_EQ(app->events("main").size(), 1u);
  EXPECT_EQ(app->events("sensitive").size(), 1u);
  EXPECT_TRUE(app->events("settings").empty());
}

TEST_F(FakeAppTest, CloseRequestsCanBePreventedAndDestroyClearsListeners) {
  keep_main_open = true;
  // request_close hands back the event after the handler has seen it. A prevented close leaves the
  // window in place.
  EXPECT_TRUE(app->request_close("main").close_prevented());
  EXPECT_TRUE(app->has_window("main"));
  keep_main_open = false;
  listen("main", "evt", 1);
  // Without prevention the window is already gone when the call returns, and its destroyed event
  // is the last one recorded.
  EXPECT_FALSE(app->request_close("main").close_prevented());
  EXPECT_FALSE(app->has_window("main"));
  EXPECT_EQ(window_events.back(), "main destroyed");
  // A new window under the same label starts without the old page's listeners.
  fw::WindowConfig config;
  config.label = "main";
  ASSERT_TRUE(app->create_window(config));
  ASSERT_TRUE(app->emit_to("main", "evt", "1"));
  EXPECT_TRUE(app->events("main").empty());
}

TEST_F(FakeAppTest, WindowsAreUniqueByLabelAndObeyTheirGuard) {
  fw::WindowConfig config;
  config.label = "settings";
  // The setup has already made a window with this label.
  EXPECT_FALSE(app->create_window(config));
  config.label = "guarded";
  // The label is new, so the refusal that follows comes from the guard.
  config.navigation_guard = [](const std::string& url) { return url.starts_with("https://"); };
  EXPECT_FALSE(app->create_window(config));
  EXPECT_FALSE(app->window_do("nowhere", fw::WindowOp::Focus));
  ASSERT_TRUE(app->window_do("main", fw::WindowOp::Focus));
  EXPECT_EQ(app->window("main")->focus_requests, 1);
}

TEST_F(FakeAppTest, ManagedStateIsKeptPerType) {
  struct State {
    int value;
  };
  // State is looked up by its type alone; asking before anything is managed gives null.
  EXPECT_EQ(app->state<State>(), nullptr);
  app->manage(std::make_shared<State>(State{7}));
  ASSERT_NE(app->state<State>(), nullptr);
  EXPECT_EQ(app->state<State>()->value, 7);
}

TEST(ResponderTest, AnswersOnceAndAnUnansweredRequestGets500) {
  std::vector<int> statuses;
  {
    fw::Responder responder([&](fw::SchemeResponse r) { statuses.push_back(r.status); });
    responder.respond({206, {}, {}, {}});
    // The first answer stands: this 200 is dropped and only 206 is recorded.
    responder.respond({200, {}, {}, {}});
  }
  {
    // Destroyed without an answer, the responder sends 500 itself. The inner block makes that
    // happen before the statuses are compared.
    fw::Responder dropped([&](fw::SchemeResponse r) { statuses.push_back(r.status); });
  }
  EXPECT_EQ(statuses, (std::vector<int>{206, 500}));
}

}  // namespace
