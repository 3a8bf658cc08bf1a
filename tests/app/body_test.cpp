// Command and scheme bodies against real web views: a large body in flight
// leaves the GTK main loop free, bodies arrive byte for byte, a command never
// runs on part of its body, and large events and command replies reach the page
// by a one-time token.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <tuple>
#include <utility>

#include "framework/api/page_bridge.hpp"
#include "framework/api/router.hpp"
#include "framework/gtk/body_uploads.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
namespace json = boost::json;
using namespace tarnix::apptest;
using Clock = std::chrono::steady_clock;

namespace {

// A GTK timer ticking every 5 ms; the largest gap between ticks is how long
// the main loop was kept from running.
struct LoopWatch {
  // Id of the running timer; 0 means there is none, and stop() then removes nothing.
  guint source = 0;
  Clock::time_point last;
  Clock::duration largest{};

  // Resets both values, so one watch can measure several stretches in turn. The timer holds a bare
  // pointer to this object, which must neither move nor die before stop(). Call stop() before the
  // next start(): the new id overwrites the old one, and the earlier timer could then no longer be
  // removed.
  void start() {
    last = Clock::now();
    largest = {};
    source = g_timeout_add(
        5,
        +[](gpointer data) -> gboolean {
          static_cast<LoopWatch*>(data)->tick();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // Measures from call to call, not against the 5 ms period: a tick at 100 ms and the next at 180
  // ms make `largest` 80 ms, while an undisturbed loop shows about 5 ms.
  void tick() {
    auto now = Clock::now();
    largest = std::max(largest, now - last);
    last = now;
  }
  // The closing tick() counts the gap that is still open. A loop that was blocked may run the
  // handler calling stop() before the overdue timer, and without this tick that stall would be
  // missed. The result is in milliseconds.
  double stop() {
    tick();
    if (source) g_source_remove(source);
    source = 0;
    return std::chrono::duration<double, std::milli>(largest).count();
  }
};

// 32-bit FNV-1a: XOR first, then multiply, the product wrapping modulo 2^32. An empty text gives
// size 0 and fnv 2166136261, the start value.
std::string digest(std::string_view bytes) {
  std::uint32_t h = 0x811c9dc5;
  // Bytes are read as unsigned char because a signed one would be sign-extended: 0xC3 would enter
  // the XOR as 0xFFFFFFC3 and change the hash of non-ASCII text.
  for (unsigned char c : bytes) h = (h ^ c) * 0x01000193u;
  return "{\"size\":" + std::to_string(bytes.size()) + ",\"fnv\":" + std::to_string(h) + "}";
}

// About 1 MB of JSON with escapes, non-ASCII text and script-like text.
std::string awkward_json() {
  json::array items;
  for (int i = 0; i < 12000; ++i) {
    // Both `n` and the number in `t` differ from item to item, so a lost or swapped stretch cannot
    // parse back to an equal value. Item 2, for instance, has n 2, a text ending in 14, and b
    // false.
    items.emplace_back(
        json::object{{"n", i}, {"t", "é\u2028</script>\"\\ 😀 " + std::to_string(i * 7)}, {"b", i % 3 == 0}});
  }
  return json::serialize(json::object{{"items", items}, {"last", nullptr}});
}

// The result refers into `value`, or to one shared empty object when `value` is something else,
// such as the null of a report that never came. contains() then simply says no, while at() throws
// and so fails the test. With a temporary argument, use the result within the same expression.
const json::object& object_of(const json::value& value) {
  static const json::object empty;
  return value.is_object() ? value.as_object() : empty;
}

// Runs `document` in a window "main": `handle` answers the page's commands
// (false: not a command of this test), and the page's "report" call ends the
// run and is returned.
json::value run_reporting_page(std::shared_ptr<fw::AppContext> context, const char* document,
                               std::function<bool(fw::Invocation&)> handle, unsigned limit_seconds = 90,
                               fw::AppBuilder builder = {}) {
  // Stays null when the run ends without a "report" call.
  json::value report;
  // Replaces any `commands` the caller put in `builder`, and `setup` is replaced below; other
  // settings, such as `schemes`, are kept. The lambda refers to locals of this function, which
  // outlive the run because run_app() is called and returns inside it. "report" is tested first,
  // so `handle` never sees it.
  builder.commands = [&](fw::Invocation& call) {
    if (call.name == "report") {
      report = parse(call.args);
      // The call is answered before exit(0), whose status is the one run_app() is expected to
      // return.
      call.responder.json("null");
      call.app->exit(0);
      return true;
    }
    return handle(call);
  };
  builder.setup = [document](const fw::AppHandle& app) {
    return app->create_window(test_window("main", document));
  };
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that has one to return. After a failed run the caller therefore goes on with the
  // report it gets, possibly null.
  EXPECT_EQ(run_app(std::move(builder), std::move(context), limit_seconds), 0);
  EXPECT_FALSE(object_of(report).contains("fatal")) << json::serialize(report);
  return report;
}

// One watch measures two stretches on the same loop: "arm" starts it, and "sink", the command with
// the large body, or "idle" stops it. The idle figure is the yardstick for the busy one.
TEST(AppBodyTest, LargeCommandInFlightDoesNotStallTheMainLoop) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  LoopWatch watch;
  std::size_t received = 0;
  double busy_ms = 0;
  double idle_ms = 0;
  run_reporting_page(test_context("org.tarnix.apptest.stall"), "stall.html", [&](fw::Invocation& call) {
    if (call.name == "arm") {
      watch.start();
    } else if (call.name == "sink") {
      // "sink" runs only once its whole body is there, so the stretch since "arm" takes in the
      // transfer.
      busy_ms = watch.stop();
      received = call.args.size();
    } else if (call.name == "idle") {
      idle_ms = watch.stop();
    } else {
      return false;
    }
    call.responder.json("null");
    return true;
  });
  // 20,000,000 characters of data, plus 9 for the opening {"data":" and 2 for the closing quote
  // and brace.
  EXPECT_EQ(received, 20u * 1000 * 1000 + 11);  // {"data":"…"}
  // Printed in passing runs too, where EXPECT_LT shows no figures.
  std::printf("largest main loop gap: %.1f ms with a 20 MB command in flight, %.1f ms idle as long\n",
              busy_ms, idle_ms);
  // A loaded machine stalls any loop now and then: the bound is on top of the
  // largest gap the same loop shows with nothing in flight.
  EXPECT_LT(busy_ms, 50.0 + idle_ms);
}

// The scheme handler and the "digest" command both answer with digest() of the bytes they
// received, so one expected value serves for either road.
TEST(AppBodyTest, BodiesArriveByteForByteOnEveryRoad) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  fw::AppBuilder builder;
  builder.schemes["tarnix-test"] = [](fw::SchemeRequest request, fw::Responder responder) {
    std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    std::string text = digest(body);
    responder.respond(
        {200,
         {{"content-type", "application/json"}, {"access-control-allow-origin", "tarnixleaf://localhost"}},
         fw::Bytes(text.begin(), text.end())});
  };
  auto context = test_context("org.tarnix.apptest.exact");
  // The content security policy must name the scheme as well, or the web view refuses the page's
  // requests to it. The edit comes before the context is handed to the run. The ASSERT stops the
  // test if the directive is worded differently, since replace() at npos would throw.
  auto at = context->csp.find("connect-src ipc:");
  ASSERT_NE(at, std::string::npos);
  context->csp.replace(at, std::string("connect-src ipc:").size(), "connect-src ipc: tarnix-test:");
  const auto report = run_reporting_page(
      context, "exact.html",
      [](fw::Invocation& call) {
        // The larger sizes lie on and off the buffer's edges: 524288 is 2 * 262144, while 20000001
        // is 76 * 262144 + 77057 and so ends inside a buffer.
        if (call.name == "sizes") {
          // Empty, one byte, exactly one read buffer, two, and 20 MB + 1; the page
          // interface's part is 256 Ki code units.
          call.responder.json("{\"sizes\":[0,1,262144,524288,20000001],\"part\":262144}");
        } else if (call.name == "digest") {
          call.responder.json(digest(call.args));
        } else {
          return false;
        }
        return true;
      },
      240, std::move(builder));
  const auto& results = object_of(report).at("results").as_array();
  // The count is pinned so that a page which skipped some cases fails instead of passing on fewer
  // results.
  EXPECT_EQ(results.size(), 16u);
  for (const auto& result : results)
    EXPECT_TRUE(result.as_object().at("ok").as_bool()) << json::serialize(result);
}

// "half" only counts its runs and still answers, so an unwanted run does not leave the page
// waiting and the other checks are still made. Results come in two commands: "note" is stored and
// lets the run go on, "report" ends it and brings `afterReload`.
TEST(AppBodyTest, CommandNeverRunsOnPartOfItsBody) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  json::value note;
  int ran = 0;
  const auto report =
      run_reporting_page(test_context("org.tarnix.apptest.half"), "half.html", [&](fw::Invocation& call) {
        if (call.name == "half") {
          ++ran;
        } else if (call.name == "note") {
          note = parse(call.args);
        } else {
          return false;
        }
        call.responder.json("null");
        return true;
      });
  EXPECT_EQ(ran, 0) << "a command ran on part of its body";
  const auto& n = object_of(note);
  // Comparing the serialized text pins the status, the message and the absence of further members
  // in one check.
  EXPECT_EQ(json::serialize(n.at("incomplete")), R"({"status":400,"text":"the command body is incomplete"})");
  EXPECT_EQ(n.at("again").as_object().at("status").as_int64(), 400);
  EXPECT_EQ(n.at("outside").as_int64(), 400);
  EXPECT_EQ(n.at("twice").as_int64(), 400);
  EXPECT_EQ(json::serialize(object_of(report).at("afterReload")),
            R"({"status":400,"text":"the command body is incomplete"})");
}

// Steps: both windows say "ready"; "main" is sent the events and reports the token it saw;
// "sensitive" then tries that token and sends the status it got as "other", which ends the run.
TEST(AppBodyTest, LargeEventsComeByOneTimeTokenForTheirWindowOnly) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  const std::string payload = awkward_json();
  // The test is about large payloads, so it stops here should awkward_json() ever shrink to 512
  // KiB or less.
  ASSERT_GT(payload.size(), 512u * 1024);
  json::value report;
  std::int64_t other_status = 0;
  int ready = 0;
  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    const auto& app = call.app;
    if (call.name == "ready") {
      call.responder.json("null");
      // Waits for the second "ready", because "sensitive" must have its page loaded before
      // tryToken() can be called there. The calls are counted without looking at their labels.
      if (++ready == 2) {
        EXPECT_TRUE(app->emit_to("main", "big", payload));
        EXPECT_TRUE(app->emit_to("main", "after", "1"));
        // Sends the same payload a second way, written into a script that is evaluated directly,
        // as the yardstick for the text that came by token.
        EXPECT_TRUE(app->eval("main", *fw::event_delivery_script("literal", payload)));
      }
    } else if (call.name == "report") {
      report = parse(call.args);
      call.responder.json("null");
      std::string token(object_of(report).contains("token") ? object_of(report).at("token").as_string() : "");
      (void)app->eval("sensitive", "tryToken(" + fw::json_string(token) +
                                       ").then((s) => window.__TARNIX__.invoke('other', { status: s }))");
    } else if (call.name == "other") {
      // `other_status` starts at 0, so an answer that never arrives cannot pass for the expected
      // 404.
      other_status = object_of(parse(call.args)).at("status").as_int64();
      call.responder.json("null");
      // The exit is here and not in "report", since the other window's attempt comes after the
      // report.
      app->exit(0);
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    if (auto made = app->create_window(test_window("main", "token.html")); !made) return made;
    return app->create_window(test_window("sensitive", "token.html"));
  };
  ASSERT_EQ(run_app(std::move(builder), test_context("org.tarnix.apptest.token")), 0);
  const auto& r = object_of(report);
  ASSERT_FALSE(r.contains("fatal")) << json::serialize(report);
  EXPECT_EQ(r.at("tokens").as_int64(), 1) << "the large event came by token";
  EXPECT_EQ(r.at("big").as_string(), r.at("literal").as_string())
      << "both roads give the page the same payload";
  // Compared as parsed values, because the page's text may escape characters differently from
  // `payload` and still mean the same.
  EXPECT_EQ(json::parse(r.at("big").as_string()), json::parse(payload));
  EXPECT_EQ(json::serialize(r.at("order")), R"(["big","after"])")
      << "a small event waits for the large one before it";
  EXPECT_EQ(r.at("again").as_int64(), 404) << "a token is good once";
  EXPECT_EQ(r.at("keyless").as_string(), "not an application page")
      << "the message channel answers only the page interface";
  EXPECT_EQ(other_status, 404) << "a token is good only for its window";
}

TEST(AppBodyTest, LargeEventsAndASmallOneArriveInOrderAndWhole) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  const std::string first = awkward_json();
  // Several parts of text with four-byte characters, so parts are cut next to them.
  const std::string second = json::serialize(
      json::object{{"first", json::parse(first)}, {"emoji", std::string(600 * 1024 / 4, 'a') + "😀😀😀"}});
  ASSERT_GT(second.size(), 768u * 1024);
  const std::string small = R"({"small":"é"})";
  // Each event is sent from a view of the text or hands its string over;
  // either way, and mixed, the page gets the same events in the same order.
  struct Case {
    const char* identifier;
    // true hands the string over, false sends a view of it; the index is the one used in
    // `expected`.
    std::array<bool, 3> taken;  // first, second, small
  };
  const Case cases[] = {
      {"org.tarnix.apptest.events", {false, false, false}},
      {"org.tarnix.apptest.events.taken", {true, true, true}},
      {"org.tarnix.apptest.events.mixed", {false, true, false}},
      {"org.tarnix.apptest.events.mixed2", {true, false, true}},
  };
  // The order here is both the order of sending and the order the page must have seen. The
  // pointers refer to strings of this test, which stay unchanged through all four runs.
  const std::pair<const char*, const std::string*> expected[] = {
      {"first", &first}, {"second", &second}, {"small", &small}};
  // A refused event gives the same reason either way and leaves a handed-over
  // text with the caller.
  const std::string not_json = first.substr(0, first.size() - 1);
  // Tries each refusal twice, first from a view and then by handing the string over; the view goes
  // first because it needs the text intact. A failing ASSERT leaves only this lambda, not the
  // whole test.
  auto expect_same_refusals = [&](const fw::AppHandle& app) {
    const std::tuple<const char*, const char*, const std::string*> refused[] = {
        {"main", "bad name", &first}, {"main", "first", &not_json}, {"nowhere", "first", &first}};
    for (const auto& [label, event, text] : refused) {
      std::string given = *text;
      auto viewed = app->emit_to(label, event, std::string_view(given));
      auto taken = app->emit_to(label, event, std::move(given));
      ASSERT_FALSE(viewed) << label << " " << event;
      ASSERT_FALSE(taken) << label << " " << event;
      EXPECT_EQ(taken.error().message, viewed.error().message);
      // NOLINTNEXTLINE(bugprone-use-after-move)
      EXPECT_EQ(given, *text) << "a refused event keeps the caller's text";
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    const auto report =
        run_reporting_page(test_context(c.identifier), "events.html", [&](fw::Invocation& call) {
          if (call.name != "ready") return false;
          expect_same_refusals(call.app);
          for (std::size_t i = 0; i < std::size(expected); ++i) {
            // A fresh copy each time, since handing it over may empty it and `expected` is needed
            // again. It dies at the end of the round, so an event sent from a view cannot lean on
            // the caller's text later.
            std::string given = *expected[i].second;
            EXPECT_TRUE(c.taken[i] ? call.app->emit_to("main", expected[i].first, std::move(given))
                                   : call.app->emit_to("main", expected[i].first, std::string_view(given)))
                << expected[i].first;
          }
          call.responder.json("null");
          return true;
        });
    const auto& r = object_of(report);
    EXPECT_EQ(r.at("tokens").as_int64(), 2) << "both large events came through the channel";
    const auto& seen = r.at("seen").as_array();
    // ASSERT, because the loop below uses the same index for `expected`, which has three entries.
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const auto& entry = seen[i].as_array();
      EXPECT_EQ(entry.at(0).as_string(), expected[i].first) << "event " << i;
      const auto got = json::parse(entry.at(1).as_string());
      EXPECT_EQ(got, json::parse(*expected[i].second)) << expected[i].first << " reached the page as sent";
    }
  }
}

TEST(AppBodyTest, LargeCommandRepliesComeThroughTheMessageChannel) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  // 3145729 bytes leave a remainder of 1 when divided by 3, so the base64 text ends in two padding
  // characters.
  constexpr std::size_t kLargeBytes = 3 * 1024 * 1024 + 1;
  const std::string big = awkward_json();
  ASSERT_GT(big.size(), 512u * 1024);
  // A picture in a body and in its versions, another in a title, non-ASCII
  // text around them, a member named "__proto__", and a long run in a
  // member's name.
  const std::string picture = "data:image/jpeg;base64," + std::string(300 * 1024, 'J') + "+/9=";
  const std::string other = "data:image/png;base64," + std::string(100 * 1024, 'P');
  json::array history;
  for (int i = 0; i < 4; ++i)
    history.emplace_back(json::object{{"body", "<p>é " + std::to_string(i) + "</p><img src=\"" + picture + "\">"}});
  // Each note holds the picture six times: in the body, in four history entries and under
  // "__proto__". With two notes that makes 12 copies of 300 KiB, about 3.5 MiB of long runs.
  json::object note{{"body", "<img src=\"" + picture + "\"><p>😀</p>"}, {"title", other + " \u2028"},
                    {"history", history}};
  // In JavaScript, JSON.parse makes "__proto__" an ordinary member, while a plain assignment sets
  // the object's prototype. A page that rebuilt the reply by assignment would lose this member,
  // which `prototypeKept` is there to show.
  note["__proto__"] = json::object{{"polluted", picture}};
  const std::string pictures = json::serialize(json::object{{"notes", json::array{note, note}}});
  const std::string named = json::serialize(json::object{{picture, 1}, {"b", other}});
  const auto report =
      run_reporting_page(test_context("org.tarnix.apptest.reply"), "reply.html", [&](fw::Invocation& call) {
        if (call.name == "big") {
          call.responder.json(big);
        } else if (call.name == "pictures") {
          call.responder.json(pictures);
        } else if (call.name == "named") {
          call.responder.json(named);
        } else if (call.name == "small") {
          call.responder.json(R"({"small":[1,"é"]})");
        } else if (call.name == "bytes") {
          // Not a multiple of 3: the base64 text it travels as ends in padding.
          std::vector<std::uint8_t> bytes(kLargeBytes);
          // The pattern runs 7, 38, 69 and so on, wrapping from 255 at index 8 to 30 at index 9.
          // As 31 is odd, it repeats only after 256 bytes, so most shifts or lost stretches show
          // up as a wrong byte.
          for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
          call.responder.bytes(std::move(bytes));
        } else {
          return false;
        }
        return true;
      });
  const auto& r = object_of(report);
  EXPECT_EQ(json::parse(r.at("big").as_string()), json::parse(big)) << "the page gets the reply as sent";
  EXPECT_EQ(r.at("bigTokens").as_int64(), 1) << "the large reply came through the channel";
  EXPECT_EQ(r.at("tokens").as_int64(), 1) << "a small reply comes in its response";
  EXPECT_EQ(json::serialize(r.at("small")), R"({"small":[1,"é"]})");
  // One token for `big` and one each for `pictures` and `named`.
  EXPECT_EQ(r.at("allTokens").as_int64(), 3) << "both replies with long runs came through the channel";
  EXPECT_EQ(json::parse(r.at("pictures").as_string()), json::parse(pictures));
  EXPECT_EQ(json::parse(r.at("named").as_string()), json::parse(named));
  EXPECT_TRUE(r.at("prototypeKept").as_bool());
  EXPECT_TRUE(r.at("bytesArray").as_bool()) << "a binary reply is a byte array";
  EXPECT_EQ(r.at("bytesLength").as_int64(), static_cast<std::int64_t>(kLargeBytes));
  // -1 means that no byte differed; otherwise this is the index of the first wrong one.
  EXPECT_EQ(r.at("bytesWrong").as_int64(), -1) << "the first byte that differs";
  EXPECT_EQ(r.at("bytesTokens").as_int64(), 1) << "the large binary reply came through the channel";
}

// Needs no display: it calls the query reader and the upload store directly.
TEST(BodyUploadsTest, QueriesAndPartsAreCheckedAndAWindowKeepsOnlyItsOwn) {
  using tarnix::framework::gtk::BodyUploads;
  using tarnix::framework::gtk::read_upload_query;
  struct QueryCase {
    const char* uri;
    bool valid;
  };
  // A missing query is valid, but one that is there must be well formed: an empty, negative or
  // absent number, a number beyond 64 bits and an unknown parameter are all refused.
  for (const auto& c : std::vector<QueryCase>{{"ipc://localhost/save", true},
                                              {"ipc://localhost/save?upload=3", true},
                                              {"ipc://localhost/p?upload=1&part=0&parts=2", true},
                                              {"ipc://localhost/save?upload=", false},
                                              {"ipc://localhost/save?upload=-1", false},
                                              {"ipc://localhost/save?upload=99999999999999999999", false},
                                              {"ipc://localhost/save?other=1", false},
                                              {"ipc://localhost/save?upload", false}}) {
    EXPECT_EQ(read_upload_query(c.uri).has_value(), c.valid) << c.uri;
  }
  EXPECT_EQ(read_upload_query("ipc://localhost/p?upload=1&part=0&parts=2")->parts, 2u);

  BodyUploads uploads;
  // add_part() returns something true when it refuses a part, so EXPECT_FALSE means the part was
  // accepted. The arguments are window, upload id, part index, number of parts and text. Part 1 is
  // added before part 0 to show that join() goes by index, not by arrival.
  EXPECT_FALSE(uploads.add_part("main", 1, 1, 2, "world"));
  EXPECT_FALSE(uploads.take("sensitive", 1)) << "another window's upload";
  EXPECT_FALSE(uploads.add_part("main", 1, 0, 2, "hello "));
  auto parts = uploads.take("main", 1);
  ASSERT_TRUE(parts);
  EXPECT_EQ(std::move(*parts).join(), "hello world");
  EXPECT_FALSE(uploads.take("main", 1)) << "an upload is taken once";

  EXPECT_TRUE(uploads.add_part("main", 2, 0, 0, "x")) << "no parts";
  EXPECT_TRUE(uploads.add_part("main", 3, 0, BodyUploads::kMaxParts + 1, "x")) << "too many parts";
  EXPECT_FALSE(uploads.add_part("main", 4, 0, 2, "a"));
  // The number of parts is fixed by the first part: upload 4 began with 2, so a part claiming 3 is
  // refused and takes the stored "a" with it.
  EXPECT_TRUE(uploads.add_part("main", 4, 0, 3, "a")) << "another count";
  EXPECT_FALSE(uploads.take("main", 4)) << "a refused part drops the upload";

  // A window keeps a bounded number of unfinished uploads: the oldest goes.
  for (std::uint64_t id = 10; id < 10 + BodyUploads::kPerWindow + 1; ++id) {
    EXPECT_FALSE(uploads.add_part("main", id, 0, 1, "z"));
  }
  EXPECT_FALSE(uploads.take("main", 10));
  EXPECT_TRUE(uploads.take("main", 11));
  uploads.drop_window("main");
  // Id 12 was not taken above; dropping the window discards what it still held.
  EXPECT_FALSE(uploads.take("main", 12));
}

}  // namespace
