// The page bridge against real web views: commands, caller labels, targeted
// events, the navigation guard and the content security policy.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "framework/api/router.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
namespace json = boost::json;
using namespace tarnix::apptest;

namespace {

// Gives compact text, so a whole reply can be compared with one literal, member order included.
std::string reply_json(const json::value& value) {
  return json::serialize(value);
}

// The handlers drive the scenario step by step. Both windows report; then "main" gets a ping and
// answers "got"; "sensitive" is asked what it saw and answers "checked"; "main" is told to leave
// the app's origin; the guard refuses and asks "main" to check; its "checked" ends the run. A step
// that fails to happen leaves the run without its exit(0).
TEST(AppBridgeTest, CommandsEventsLabelsAndNavigation) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  std::map<std::string, json::value> reports;
  std::vector<std::string> got;  // events that reached "main"
  json::value second_check;      // what "sensitive" saw when asked
  json::value main_check;        // main's page after the refused navigation
  // Shared with the guard that test_window() makes, so the refused addresses can still be read
  // after the run.
  auto refused = std::make_shared<std::vector<std::string>>();
  // Set just before the navigation is tried; until then a refusal does not trigger the last check.
  bool navigation_tried = false;

  fw::AppBuilder builder;
  // With the opener plugin on, its command exists and the refusal expected below is about the URL.
  // The dialog command is not provided, so on "main" it ends as not found.
  builder.opener_plugin = true;
  builder.commands = [&](fw::Invocation& call) {
    const auto args = parse(call.args);
    const auto& app = call.app;
    if (call.name == "whoami") {
      call.responder.json(fw::json_string(call.label));
    } else if (call.name == "echo") {
      call.responder.json(reply_json(args.as_object().at("value")));
    } else if (call.name == "bytes") {
      // Takes in both ends of the byte range: 0 would cut a C string short, and 254 and 255 never
      // occur in UTF-8 text.
      call.responder.bytes({0, 1, 2, 254, 255});
    } else if (call.name == "fail") {
      call.responder.error("Unauthorized window.");
    } else if (call.name == "length") {
      // size() counts UTF-8 bytes, not characters.
      call.responder.json(std::to_string(args.as_object().at("text").as_string().size()));
    } else if (call.name == "report") {
      reports[call.label] = args;
      call.responder.json("null");
      // Whichever window reports second sets off the ping, so both pages have finished their own
      // checks by then.
      if (reports.contains("main") && reports.contains("sensitive")) {
        (void)app->emit_to("main", "ping", R"({"n":1,"text":"</script>'\""})");
      }
    } else if (call.name == "got") {
      // Collected in a list, not a single value, so that a ping delivered twice is noticed.
      got.push_back(reply_json(args));
      call.responder.json("null");
      (void)app->emit_to("sensitive", "check", "null");
    } else if (call.name == "checked" && call.label == "sensitive") {
      second_check = args;
      call.responder.json("null");
      // Try to leave the app origin; the guard refuses, then main is asked again.
      navigation_tried = true;
      (void)app->eval("main", "location.href = 'https://example.org/';");
    } else if (call.name == "checked" && call.label == "main") {
      main_check = args;
      call.responder.json("null");
      app->exit(0);
    } else {
      // Returning false leaves the command unanswered here; the caller then gets the "command ...
      // not found" error checked below.
      return false;
    }
    return true;
  };
  fw::AppHandle app_handle;
  builder.setup = [&](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    // Stored before the windows are made, because the guard below reaches the app through this
    // variable.
    app_handle = app;
    auto guard_then_check = test_window("main", "bridge.html", refused);
    auto inner = guard_then_check.navigation_guard;
    // `inner` is copied into the lambda: the assignment replaces the very member it came from, so
    // a reference to that member would make the guard call itself. The other two are references to
    // locals of the test, which outlive the run.
    guard_then_check.navigation_guard = [inner, &navigation_tried, &app_handle](const std::string& url) {
      // The inner guard decides and its answer is passed on unchanged; the wrapper only adds the
      // event that lets the scenario go on.
      bool ok = inner(url);
      if (!ok && navigation_tried) (void)app_handle->emit_to("main", "check", "null");
      return ok;
    };
    if (auto made = app->create_window(guard_then_check); !made) return made;
    return app->create_window(test_window("sensitive", "bridge.html"));
  };
  int status = run_app(std::move(builder), test_context("org.tarnix.apptest.bridge"));
  // Lets go of the test's own hold on the app once the run is over.
  app_handle.reset();
  ASSERT_EQ(status, 0) << "the page scenario did not finish";

  for (const char* label : {"main", "sensitive"}) {
    SCOPED_TRACE(label);
    const auto& r = reports.at(label).as_object();
    ASSERT_FALSE(r.contains("fatal")) << reply_json(r.at("fatal"));
    EXPECT_EQ(r.at("label").as_string(), label) << "the label comes from the web view, not the page";
    EXPECT_EQ(r.at("platform").as_string(), "linux");
    EXPECT_FALSE(r.at("hasMediaBase").as_bool()) << "no media handler, no media road";
    // The value went to the native side and back through "echo"; the line separator U+2028 and the
    // quote must survive both ways.
    EXPECT_EQ(reply_json(r.at("json")), "{\"a\":[1,\"two\",null],\"b\":\"\u00e9\u2028\\\"\"}");
    EXPECT_EQ(reply_json(r.at("bytes")), "[0,1,2,254,255]");
    EXPECT_EQ(reply_json(r.at("error")), R"({"error":"Unauthorized window."})");
    EXPECT_EQ(reply_json(r.at("unknown")), R"({"error":"command no_such_command not found"})");
    EXPECT_EQ(r.at("bigLength").as_int64(), 5 * 1024 * 1024);
    EXPECT_TRUE(r.at("webkitReplaced").as_bool());
  }
  EXPECT_EQ(reply_json(reports.at("main").as_object().at("dialog")),
            R"({"error":"command plugin:dialog|open not found"})");
  // Same call, different answer: for this window the permission check refuses first, before it
  // matters whether the command exists.
  EXPECT_EQ(reply_json(reports.at("sensitive").as_object().at("dialog")),
            R"({"error":"plugin:dialog|open not allowed on window \"sensitive\""})");
  EXPECT_EQ(reply_json(reports.at("main").as_object().at("opener")),
            R"({"error":"Not allowed to open url file:///etc/passwd"})");

  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R"({"event":"ping","payload":{"n":1,"text":"</script>'\""}})");
  // "sensitive" was asked only after "main" had received the ping, so a stray copy had time to
  // show.
  EXPECT_EQ(second_check.as_object().at("pings").as_int64(), 0) << "emit_to reached another window";
  EXPECT_EQ(*refused, std::vector<std::string>{"https://example.org/"});
  // The address is still the first page's, so the refused navigation did not replace the document.
  EXPECT_EQ(main_check.as_object().at("url").as_string(), "tarnixleaf://localhost/bridge.html");
}

// The page reports what ran, the widths of its images and the violations it saw. A width of 0
// alone could also come from a failed load, so the violation list must show that the policy was
// the cause.
TEST(AppPolicyTest, InlineScriptAndHttpImageBlockedDataImageShown) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  json::value report;
  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name != "report") return false;
    report = parse(call.args);
    call.responder.json("null");
    call.app->exit(0);
    return true;
  };
  builder.setup = [](const fw::AppHandle& app) {
    return app->create_window(test_window("main", "csp.html"));
  };
  ASSERT_EQ(run_app(std::move(builder), test_context("org.tarnix.apptest.policy")), 0);
  const auto& r = report.as_object();
  EXPECT_FALSE(r.at("inlineRan").as_bool());
  EXPECT_EQ(r.at("inlineWidth").as_int64(), 1);
  EXPECT_EQ(r.at("remoteWidth").as_int64(), 0);
  bool script_blocked = false;
  bool image_blocked = false;
  // Goes through the whole list, as neither the order nor the number of violations is fixed. The
  // script check is by prefix, because a browser may name the narrower script-src-elem instead of
  // script-src.
  for (const auto& v : r.at("violations").as_array()) {
    std::string directive(v.as_object().at("directive").as_string());
    std::string blocked(v.as_object().at("blocked").as_string());
    script_blocked = script_blocked || directive.starts_with("script-src");
    image_blocked = image_blocked || (directive == "img-src" && blocked.starts_with("http://127.0.0.1:9/"));
  }
  EXPECT_TRUE(script_blocked) << json::serialize(r.at("violations"));
  EXPECT_TRUE(image_blocked) << json::serialize(r.at("violations"));
}

TEST(AppSchemeTest, CustomSchemeGetsMethodHeadersBodyAndLabelAndAnswersFromAnotherThread) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  json::value report;
  fw::SchemeRequest seen;
  fw::AppBuilder builder;
  builder.schemes["tarnix-test"] = [&seen](fw::SchemeRequest request, fw::Responder responder) {
    // Answered and left before `seen` is set, so `seen` holds the PUT and not its preflight.
    // Without this answer the browser would not send the PUT at all.
    if (request.method == "OPTIONS") {  // the CORS preflight of a PUT with a Range header
      return responder.respond({204,
                                {{"access-control-allow-origin", "tarnixleaf://localhost"},
                                 {"access-control-allow-methods", "PUT"},
                                 {"access-control-allow-headers", "Range"}},
                                {}});
    }
    // Copied on the handler's own thread, before the worker starts, and read by the test only
    // after the run.
    seen = request;
    // The thread is detached and may outlive this handler, so it takes its own copy of the
    // responder and refers to no local.
    std::thread([responder] {
      fw::SchemeResponse response;
      response.status = 206;
      // For a request to another origin the page can read x-served-by only because expose-headers
      // names it.
      response.headers = {{"content-type", "text/plain"},
                          {"x-served-by", "worker"},
                          {"access-control-allow-origin", "tarnixleaf://localhost"},
                          {"access-control-expose-headers", "x-served-by"}};
      std::string body = "partial";
      response.body.assign(body.begin(), body.end());
      responder.respond(std::move(response));
      responder.respond(fw::SchemeResponse{500, {}, {}, {}});  // a second answer is ignored
    }).detach();
  };
  builder.commands = [&](fw::Invocation& call) {
    if (call.name != "report") return false;
    report = parse(call.args);
    call.responder.json("null");
    call.app->exit(0);
    return true;
  };
  auto context = test_context("org.tarnix.apptest.scheme");
  // Lets the page connect to the scheme, which the policy would otherwise block; this must be done
  // before the context goes to run_app().
  auto at = context->csp.find("connect-src ipc:");
  ASSERT_NE(at, std::string::npos);
  context->csp.replace(at, std::string("connect-src ipc:").size(), "connect-src ipc: tarnix-test:");
  builder.setup = [](const fw::AppHandle& app) {
    return app->create_window(test_window("main", "scheme.html"));
  };
  ASSERT_EQ(run_app(std::move(builder), context), 0);
  ASSERT_FALSE(report.as_object().contains("fatal")) << json::serialize(report);
  EXPECT_EQ(seen.label, "main");
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.path, "/item/42");
  EXPECT_EQ(seen.header("range").value_or(""), "bytes=2-5");
  EXPECT_EQ(std::string(seen.body.begin(), seen.body.end()), "hello scheme");
  // 206 and not 500: the first answer is the one that counted.
  EXPECT_EQ(report.as_object().at("status").as_int64(), 206);
  EXPECT_EQ(report.as_object().at("text").as_string(), "partial");
  EXPECT_EQ(report.as_object().at("header").as_string(), "worker");
}

}  // namespace
