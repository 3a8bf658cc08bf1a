/*
 * Steers a mock polkit authority over its own connection to the system bus: the control methods
 * send synchronous calls to the mock's interface, and a failed call surfaces as an exception.
 * Constructing the object clears the allowed and hanging lists, so a test starts from refusal;
 * destruction clears them again and answers withheld checks. Cancellations are read back from the
 * mock's call log, which needs record_cancels() before the code under test runs.
 */
#include "tests/support/polkit_mock.hpp"

#include <cstdlib>
#include <stdexcept>

namespace tarnix::testing {
namespace {

constexpr const char* kName = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// Opens a separate connection rather than GLib's shared one, and the caller owns the reference.
// Null means that either the address lookup or the connection failed.
GDBusConnection* connect_system_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return connection;
}

// The result is a floating reference that the D-Bus call takes over, so it is not released here.
// No items give an empty array, which clears a list in the mock.
GVariant* string_list(const std::vector<std::string>& items) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&builder, "s", item.c_str());
  return g_variant_new("(as)", &builder);
}

}  // namespace

bool PolkitMock::present() {
  // Checked before connecting, because without this variable GLib falls back to the machine's
  // default system bus.
  if (std::getenv("DBUS_SYSTEM_BUS_ADDRESS") == nullptr) return false;
  GDBusConnection* connection = connect_system_bus();
  if (connection == nullptr) return false;
  GError* error = nullptr;
  // This method belongs to the mock's interface; a real polkit daemon answers with an error and so
  // reads as absent.
  GVariant* reply =
      g_dbus_connection_call_sync(connection, kName, kPath, kMockInterface, "HaveHangingCalls", nullptr,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(connection);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

PolkitMock::PolkitMock() : connection_(connect_system_bus()) {
  if (connection_ == nullptr) throw std::runtime_error("no system bus for the polkit mock");
  set_allowed({});
  allow_unknown(false);
  hang_on({});
}

PolkitMock::~PolkitMock() {
  // An exception leaving a destructor would end the process. Hanging is switched off before the
  // withheld answers go out, so later checks are not withheld again.
  try {
    set_allowed({});
    allow_unknown(false);
    hang_on({});
    release_hanging_calls();
  } catch (const std::exception&) {
    // The next test's constructor resets it again.
  }
  g_object_unref(connection_);
}

// The caller owns the returned reply and must unref it. A failure, including no answer within ten
// seconds, throws with the method name in front of the message.
GVariant* PolkitMock::call(const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, kName, kPath, kMockInterface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    std::string message = std::string(method) + ": " + (error != nullptr ? error->message : "failed");
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  return reply;
}

void PolkitMock::set_allowed(const std::vector<std::string>& actions) {
  g_variant_unref(call("SetAllowed", string_list(actions)));
}

void PolkitMock::allow_unknown(bool allow) {
  g_variant_unref(call("AllowUnknown", g_variant_new("(b)", allow)));
}

void PolkitMock::hang_on(const std::vector<std::string>& actions) {
  g_variant_unref(call("SimulateHangActions", string_list(actions)));
}

bool PolkitMock::has_hanging_calls() {
  GVariant* reply = call("HaveHangingCalls", nullptr);
  gboolean any = FALSE;
  g_variant_get(reply, "(b)", &any);
  g_variant_unref(reply);
  return any != FALSE;
}

void PolkitMock::release_hanging_calls() {
  g_variant_unref(call("ReleaseHangingCalls", nullptr));
}

void PolkitMock::record_cancels() {
  g_variant_unref(call("AddMethod", g_variant_new("(sssss)", "org.freedesktop.PolicyKit1.Authority",
                                                  "CancelCheckAuthorization", "s", "", "")));
  // Empties the mock's log so that cancelled_ids() leaves out calls made before this point.
  g_variant_unref(call("ClearCalls", nullptr));
}

std::vector<std::string> PolkitMock::cancelled_ids() {
  GVariant* reply = call("GetMethodCalls", g_variant_new("(s)", "CancelCheckAuthorization"));
  std::vector<std::string> ids;
  GVariantIter* calls = nullptr;
  g_variant_get(reply, "(a(tav))", &calls);
  guint64 when = 0;
  GVariantIter* args = nullptr;
  // g_variant_iter_loop frees the previous round's values itself, so leaving either loop early
  // would leak them. The ids are copied, because the strings belong to the reply released below.
  while (g_variant_iter_loop(calls, "(tav)", &when, &args)) {
    GVariant* arg = nullptr;
    while (g_variant_iter_loop(args, "v", &arg)) {
      if (g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING))
        ids.emplace_back(g_variant_get_string(arg, nullptr));
    }
  }
  g_variant_iter_free(calls);
  g_variant_unref(reply);
  return ids;
}

}  // namespace tarnix::testing
