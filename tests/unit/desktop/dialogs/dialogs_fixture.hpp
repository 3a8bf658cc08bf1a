/*
 * Gives the dialog tests a host wired to an in-memory app, a real runtime and doubles that record
 * what they are told. A test opens a window that listens for the host's events, starts a request
 * on the runtime and gets a future back. It then reads the envelope's id from the recorded events,
 * answers through the shared reply table and takes the result from the future. Requests run beside
 * the test thread, so recorded state sits behind mutexes and tests wait for an envelope or a
 * condition before they check.
 */
#pragma once
// The dialog host on the in-memory framework with a real runtime, a
// recording capture-protection double and a recording clipboard.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json/reader.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "framework/fake/fake_app.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnix::desktop::testing {

namespace fw = tarnix::framework;

// Keeps both the ordered calls and the latest state, so a test can tell a single switch from
// repeated ones that end the same way.
class RecordingProtection final : public WindowProtection {
 public:
  void set_capture_protection(std::string_view label, bool on) override {
    std::lock_guard lock(mutex);
    calls.emplace_back(std::string(label), on);
    state = on;
  }
  std::vector<std::pair<std::string, bool>> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
  bool is_on() {
    std::lock_guard lock(mutex);
    return state;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> calls;
  bool state = false;
};

// Records each copied text with its clear delay. While fail is set, a copy returns the error no
// display and records nothing; the read methods report an empty clipboard.
class RecordingClipboard final : public platform::Clipboard {
 public:
  platform::PlatformStatus copy_sensitive_text(std::string_view text,
                                               std::chrono::milliseconds clear_after) override {
    std::lock_guard lock(mutex);
    if (fail) return std::unexpected(platform::PlatformError::message("no display"));
    copies.emplace_back(std::string(text), clear_after);
    return {};
  }
  void clear_clipboard_now() override {}
  std::optional<SecureString> read_clipboard_text() override { return std::nullopt; }
  std::optional<platform::ClipboardImage> read_clipboard_image() override { return std::nullopt; }
  std::vector<std::filesystem::path> read_clipboard_files() override { return {}; }
  std::mutex mutex;
  bool fail = false;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> copies;
};

// Bytes from a counter, so spot positions and PINs are reproducible.
class CountingRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    // The first bytes are 11, 48 and 85. The counter runs on between calls, so a second fill
    // continues the sequence instead of repeating it, and since 37 is odd, 256 bytes pass before a
    // value recurs.
    for (auto& b : out) b = static_cast<std::uint8_t>(next++ * 37 + 11);
  }
  std::uint32_t next = 0;
};

class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() {
    fw::AppBuilder builder;
    builder.setup = [](const fw::AppHandle&) -> std::expected<void, fw::Error> { return {}; };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
    // Built last, because it takes the app and the same clipboard, reply table, display state and
    // protection objects that the tests inspect.
    host = std::make_shared<DialogHost>(app, clipboard, replies, sensitive, protection);
  }
  // The body runs before any member is destroyed, so the runtime is shut down while the objects
  // its coroutines use still exist.
  ~DialogsTest() override { runtime->shutdown(); }

  void open_main() {
    open_window("main", {"tarnix://dialog", "tarnix://camera-frame", "tarnix://camera-detected",
                         "tarnix://camera-error"});
  }

  void open_window(const std::string& label, const std::vector<std::string>& events) {
    fw::WindowConfig config;
    config.label = label;
    // A failed assertion returns from this helper only: the window gets no listeners, but the
    // calling test carries on.
    ASSERT_TRUE(app->create_window(config));
    listen(label, events);
  }

  void listen(const std::string& label, const std::vector<std::string>& events) {
    for (const auto& event : events) {
      // Waits for each subscription to be handled, so the page is listening before a test makes
      // its first request. Each subscription gets its own handler number.
      app->invoke_and_wait(
          label, "plugin:event|listen",
          R"({"event":")" + event + R"(","handler":)" + std::to_string(next_handler++) + "}");
    }
  }

  std::vector<std::string> payloads(const std::string& label, const std::string& event) {
    std::vector<std::string> out;
    for (const auto& e : app->events(label)) {
      if (e.event == event) out.push_back(e.payload);
    }
    return out;
  }

  // Waits until the page has been sent `count` dialog envelopes; returns the last id.
  std::uint64_t wait_for_envelope(std::size_t count) {
    for (;;) {
      auto list = payloads("main", "tarnix://dialog");
      // Picks envelope number count, not the newest: with three sent, a count of 1 still gives the
      // first one's id. Answered dialogs stay in the count.
      if (list.size() >= count) return *json::parse_value(list[count - 1])->find("id")->as_u64();
      std::this_thread::yield();
    }
  }

  // Bridges a coroutine to a future: the body runs on the runtime and its result goes through a
  // promise, so the test thread can block on get.
  template <class T>
  std::future<T> run(std::function<boost::asio::awaitable<T>()> body) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // Body and promise are parameters, so they live in the coroutine frame. A body that is itself
    // a coroutine lambda reads its captures from that stored function, which must last until the
    // co_await is over.
    runtime->spawn([](auto body, auto promise) -> boost::asio::awaitable<void> {
      if constexpr (std::is_void_v<T>) {
        co_await body();
        promise->set_value();
      } else {
        promise->set_value(co_await body());
      }
    }(std::move(body), promise));
    return future;
  }

  std::future<DialogResponse> request(DialogRequest r) {
    return run<DialogResponse>(
        [h = host, r = std::move(r)]() mutable { return h->request_dialog(std::move(r)); });
  }

  void wait_until(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::yield();
  }

  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("dialogs", 2);
  std::shared_ptr<fw::fake::FakeApp> app;
  // Must stay declared before sensitive, whose initialiser uses it: members are initialised in
  // declaration order.
  CountingRandom random;
  std::shared_ptr<RecordingProtection> protection = std::make_shared<RecordingProtection>();
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::shared_ptr<DialogReplyTable> replies = std::make_shared<DialogReplyTable>();
  std::shared_ptr<SensitiveDisplayState> sensitive = std::make_shared<SensitiveDisplayState>(random);
  std::shared_ptr<DialogHost> host;
  int next_handler = 1;
};

}  // namespace tarnix::desktop::testing
