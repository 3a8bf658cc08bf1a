// The real main window: a screenshot artifact, and a second start in normal
// mode that hands over to the running copy.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/app/app_context.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/app/setup.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/x11_focus.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::apptest;
using namespace std::chrono_literals;

namespace {

TEST(AppMainWindowTest, ShowsIndexWithMenuAndWritesAScreenshot) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  std::optional<fw::Bytes> png;
  bool shown = false;
  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.mainwindow";

  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name != "shown") return false;
    call.responder.json("null");
    if (shown) return true;
    shown = true;
    call.app->snapshot("main", [&png, app = call.app](std::optional<fw::Bytes> image) {
      png = std::move(image);
      app->exit(0);
    });
    return true;
  };
  builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    auto made = tarnix::desktop::setup_app(tarnix::desktop::SelfTestMode::Normal, app);
    if (!made) return made;
    // Ask the page, until it answers, to report once it has been painted.
    auto* weak = new std::weak_ptr<fw::App>(app);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 300,
        +[](gpointer data) -> gboolean {
          auto app = static_cast<std::weak_ptr<fw::App>*>(data)->lock();
          if (!app) return G_SOURCE_REMOVE;
          (void)app->eval("main",
                          "if (document.readyState === 'complete' && !window.__shownAsked) {"
                          " window.__shownAsked = true;"
                          " requestAnimationFrame(() => requestAnimationFrame(() =>"
                          " window.__TARNIX__.invoke('shown', {}))); }");
          return G_SOURCE_CONTINUE;
        },
        weak, +[](gpointer data) { delete static_cast<std::weak_ptr<fw::App>*>(data); });
    return {};
  };
  ASSERT_EQ(run_app(std::move(builder), context), 0);
  ASSERT_TRUE(png && png->size() > 1000) << "no screenshot";
  ASSERT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
  // Width and height from the PNG header: 960 wide, the page's 650 plus the menu bar.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t((*png)[at]) << 24) | (std::uint32_t((*png)[at + 1]) << 16) |
           (std::uint32_t((*png)[at + 2]) << 8) | std::uint32_t((*png)[at + 3]);
  };
  EXPECT_EQ(be32(16), 960u);
  EXPECT_GT(be32(20), 650u);
  std::filesystem::create_directories(TARNIX_ARTIFACT_DIR);
  std::ofstream(std::string(TARNIX_ARTIFACT_DIR) + "/main-window.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

pid_t start_copy() {
  pid_t pid = fork();
  if (pid == 0) {
    execl(TARNIXLEAF_BINARY, TARNIXLEAF_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

template <class F>
bool wait_until(F condition, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

TEST(AppSingleInstanceTest, SecondStartFocusesTheFirstCopy) {
  if (!have_display() || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "needs a display and a session bus (run inside scripts/with-test-session)";
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  X11Focus x11;
  ASSERT_TRUE(x11.ok());
  const char* name = "com.kolvarine.tarnixleaf";
  ASSERT_FALSE(name_has_owner(bus, name)) << "another copy is already running in this session";

  pid_t first = start_copy();
  ASSERT_TRUE(wait_until([&] { return name_has_owner(bus, name); }, 60s))
      << "the first copy never registered";
  ASSERT_TRUE(wait_until([&] { return x11.focused_pid() == first; }, 60s))
      << "the first window never got focus";

  // Take the focus away, then start a second copy.
  x11.clear_focus();
  pid_t second = start_copy();
  int status = -1;
  bool second_ended = wait_until([&] { return waitpid(second, &status, WNOHANG) == second; }, 60s);
  bool focused_again = wait_until([&] { return x11.focused_pid() == first; }, 30s);
  bool first_alive = waitpid(first, nullptr, WNOHANG) == 0;

  if (!second_ended) kill(second, SIGKILL);
  kill(first, SIGTERM);
  int first_status = 0;
  waitpid(first, &first_status, 0);
  if (!second_ended) waitpid(second, nullptr, 0);
  g_object_unref(bus);

  ASSERT_TRUE(second_ended) << "the second start did not hand over and end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(first_alive);
  EXPECT_TRUE(focused_again) << "the first copy's main window did not come forward";
}

}  // namespace
