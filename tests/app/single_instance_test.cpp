// A second start in normal mode hands over to the running copy, whose main
// window comes forward. Runs alone: other tests' windows would take the focus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/app/x11_focus.hpp"

using namespace tarnix::apptest;
using namespace std::chrono_literals;

namespace {

bool have_display() {
  return std::getenv("DISPLAY") != nullptr;
}

// Asks the bus daemon who owns the name. A failed or timed-out call counts as "no owner", so a
// polling caller simply asks again.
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
    // Reached when execl fails. _exit skips the exit handlers and buffered output copied from the
    // test process, and 127 cannot pass the check for status 0.
    _exit(127);
  }
  return pid;
}

// Polls until the condition holds, with one last check after the deadline, so a change during the
// final sleep still counts.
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
  // The first focus must have arrived before it is taken away, or a late one could pass for the
  // window coming forward.
  ASSERT_TRUE(wait_until([&] { return x11.focused_pid() == first; }, 60s))
      << "the first window never got focus";

  // Take the focus away, then start a second copy.
  x11.clear_focus();
  pid_t second = start_copy();
  int status = -1;
  // WNOHANG makes this a poll; the call that returns the pid also reaps the process and fills
  // `status`.
  bool second_ended = wait_until([&] { return waitpid(second, &status, WNOHANG) == second; }, 60s);
  bool focused_again = wait_until([&] { return x11.focused_pid() == first; }, 30s);
  bool first_alive = waitpid(first, nullptr, WNOHANG) == 0;

  // Both processes are ended and reaped before the assertions, because a failing ASSERT leaves the
  // test at once.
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
