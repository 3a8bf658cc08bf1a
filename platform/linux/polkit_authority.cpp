/*
 * Asks polkit over D-Bus whether this process may perform an action, and turns replies and errors
 * into PolkitAnswer and PolkitError. A check reads the process start time, borrows a reference to
 * the shared connection, registers itself in pending_ under a fresh id and then blocks in a
 * synchronous call. cancel_pending() runs on another thread meanwhile, finds the check through
 * pending_ and ends it. mutex_ guards the connection, the pending map and the id counter, and is
 * released before the authorization call, since cancelling needs it.
 */
#include "platform/linux/polkit_authority.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarnix::platform {
namespace {

constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
// The flag lets polkit prompt the user; without it, an action that needs a password comes back as
// a challenge with no dialog shown.
constexpr guint32 kAllowUserInteraction = 1;
// The presence probe is short; a check waits for the user without limit.
constexpr gint kProbeTimeoutMs = 5000;

// Takes ownership of the error: the text is copied before the free, and the caller's pointer must
// not be used afterwards. Null is accepted and gives "unknown error".
std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Reads the error of a failed call into our form and frees it.
PolkitError polkit_error_from(GError* error) {
  // This is the code GDBus sets when our own GCancellable fires, so it is a cancel from our side
  // and not a bus failure.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return {PolkitFailure::Canceled, take_message(error)};
  }
  if (g_dbus_error_is_remote_error(error)) {
    // The name has to be read before the strip, because GDBus may keep it only in the message
    // prefix. "GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed: Action x is not registered"
    // becomes "Action x is not registered".
    gchar* name = g_dbus_error_get_remote_error(error);
    g_dbus_error_strip_remote_error(error);
    const std::string name_text = name != nullptr ? name : "";
    g_free(name);
    std::string message = take_message(error);
    // Braced initialisers run left to right, so the message is classified before it is moved from.
    return {classify_polkit_error(name_text, message), std::move(message)};
  }
  // A local failure: the connection closed or could not carry the call.
  return {PolkitFailure::NoAuthority, take_message(error)};
}

// If the file cannot be read the text stays empty, and the parser turns that into no value.
std::optional<std::uint64_t> own_start_time() {
  std::ifstream in("/proc/self/stat");
  std::stringstream text;
  text << in.rdbuf();
  return parse_process_start_time(text.str());
}

}  // namespace

// Names are compared exactly, except for the Spawn family, which is matched by prefix. The message
// counts only for polkit's general Failed error, where the name alone does not tell an unknown
// action from other failures.
PolkitFailure classify_polkit_error(std::string_view error_name, std::string_view message) {
  static constexpr std::string_view kAbsent[] = {
      "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
      "org.freedesktop.DBus.Error.NoServer",       "org.freedesktop.DBus.Error.Disconnected",
      "org.freedesktop.DBus.Error.UnknownObject",  "org.freedesktop.DBus.Error.UnknownInterface",
      "org.freedesktop.DBus.Error.UnknownMethod",
  };
  for (std::string_view absent : kAbsent) {
    if (error_name == absent) return PolkitFailure::NoAuthority;
  }
  // The bus tried to start polkit on demand and could not, which for the caller is the same as no
  // polkit at all.
  if (error_name.starts_with("org.freedesktop.DBus.Error.Spawn.")) return PolkitFailure::NoAuthority;
  if (error_name == "org.freedesktop.PolicyKit1.Error.Cancelled") return PolkitFailure::Canceled;
  // polkitd answers an unknown action with Failed "Action <id> is not registered".
  if (error_name == "org.freedesktop.PolicyKit1.Error.Failed" &&
      message.find("is not registered") != std::string_view::npos) {
    return PolkitFailure::NotRegistered;
  }
  return PolkitFailure::Other;
}

std::optional<std::uint64_t> parse_process_start_time(std::string_view stat_line) {
  // The command name (field 2) is in parentheses and may hold spaces and ')'.
  const std::size_t close = stat_line.rfind(')');
  // Searching from the end copes with a name such as "a) b": in "42 (a) b) S 1" the last ')' is
  // the one before " S 1", so S is read as field 3.
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_line.substr(close + 1);
  // Field 3 is the first after the name; the start time is field 22.
  int field = 2;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // For the last token find() returns npos, and min() turns that into the rest of the text.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    // The count starts at 2 and is raised before the comparison, so the first token after the name
    // is field 3 and the twentieth is field 22.
    if (++field == 22) {
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
      // from_chars stops quietly at the first non-digit, so "12x" would pass as 12 without the
      // pointer test. Overflow is reported through ec.
      if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

PolkitAuthority::PolkitAuthority(std::string bus_address) : bus_address_(std::move(bus_address)) {}

// Only releases references and cancels nothing. A check in flight still locks mutex_ and edits
// pending_ after its call returns, so the object must outlive it.
PolkitAuthority::~PolkitAuthority() {
  for (auto& [id, cancellable] : pending_) g_object_unref(cancellable);
  if (connection_ != nullptr) g_object_unref(connection_);
}

// Opens the connection on first use and replaces it once it is found closed, so a later call can
// recover after the bus goes away. The caller owns the returned reference and must unref it.
std::expected<GDBusConnection*, PolkitError> PolkitAuthority::connection() {
  std::lock_guard lock(mutex_);
  if (connection_ != nullptr && g_dbus_connection_is_closed(connection_)) {
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  if (connection_ == nullptr) {
    GError* error = nullptr;
    gchar* address = bus_address_.empty()
                         ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
                         : g_strdup(bus_address_.c_str());
    if (address == nullptr)
      return std::unexpected(PolkitError{PolkitFailure::NoAuthority, take_message(error)});
    // A connection of our own: closing it never ends the program, and tests
    // can point it at a bus of their own.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) {
      return std::unexpected(PolkitError{PolkitFailure::NoAuthority, take_message(error)});
    }
  }
  // The extra reference keeps the connection alive for this caller even if another thread replaces
  // the member in the meantime.
  return static_cast<GDBusConnection*>(g_object_ref(connection_));
}

bool PolkitAuthority::answers() {
  auto conn = connection();
  if (!conn) return false;
  GError* error = nullptr;
  // Any well-formed reply proves that an authority is there; the property's value is thrown away.
  // An error or the timeout counts as no answer.
  GVariant* reply = g_dbus_connection_call_sync(
      *conn, kPolkitName, kAuthorityPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kAuthorityInterface, "BackendName"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
  g_object_unref(*conn);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

std::expected<PolkitAnswer, PolkitError> PolkitAuthority::check_authorization(std::string_view action_id) {
  // A pid can be reused after a process ends, so polkit is given the start time as well, and
  // without it no check is made.
  const auto start_time = own_start_time();
  if (!start_time) {
    return std::unexpected(PolkitError{PolkitFailure::Other, "cannot read this process's start time"});
  }
  auto conn = connection();
  if (!conn) return std::unexpected(conn.error());

  GCancellable* cancellable = g_cancellable_new();
  std::string cancellation_id;
  {
    std::lock_guard lock(mutex_);
    // The counter makes the id unique within this object ("tarnixleaf-check-1", then
    // "tarnixleaf-check-2"), so CancelCheckAuthorization can name exactly one check.
    cancellation_id = "tarnixleaf-check-" + std::to_string(++next_check_);
    // Registered before the call, so that a cancel from another thread finds it. If the cancel
    // comes before the call starts, the call returns as cancelled. The map holds its own
    // reference.
    pending_.emplace(cancellation_id, static_cast<GCancellable*>(g_object_ref(cancellable)));
  }

  GVariantBuilder subject;
  g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&subject, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(getpid())));
  g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(*start_time));
  g_variant_builder_add(&subject, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(getuid())));
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
  const std::string action(action_id);
  // In order: subject (kind and properties), action, empty details, flags and cancellation id.
  // g_variant_new consumes both builders, and the call below takes the floating result, so none of
  // them is freed here.
  GVariant* parameters = g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject, action.c_str(),
                                       &details, kAllowUserInteraction, cancellation_id.c_str());

  GError* error = nullptr;
  // G_MAXINT means no timeout in GDBus; the default would give up while the user is still typing
  // the password.
  GVariant* reply = g_dbus_connection_call_sync(
      *conn, kPolkitName, kAuthorityPath, kAuthorityInterface, "CheckAuthorization", parameters,
      G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancellable, &error);
  {
    // The entry goes on success and on failure alike, so a later cancel_pending() does not act on
    // a finished check.
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(cancellation_id); it != pending_.end()) {
      g_object_unref(it->second);
      pending_.erase(it);
    }
  }
  g_object_unref(cancellable);
  g_object_unref(*conn);
  if (reply == nullptr) return std::unexpected(polkit_error_from(error));

  gboolean authorized = FALSE;
  gboolean challenge = FALSE;
  GVariant* result_details = nullptr;
  g_variant_get(reply, "((bb@a{ss}))", &authorized, &challenge, &result_details);
  const gchar* dismissed = nullptr;
  // "&s" borrows the string from result_details, so the comparison must finish before the unref
  // below. A missing key reads as not dismissed.
  const bool was_dismissed = g_variant_lookup(result_details, "polkit.dismissed", "&s", &dismissed) &&
                             dismissed != nullptr && std::string_view(dismissed) == "true";
  g_variant_unref(result_details);
  g_variant_unref(reply);
  return PolkitAnswer{authorized != FALSE, challenge != FALSE, was_dismissed};
}

void PolkitAuthority::cancel_pending() {
  std::vector<std::pair<std::string, GCancellable*>> checks;
  GDBusConnection* conn = nullptr;
  {
    // The checks are copied with references of their own and handled after the lock is released,
    // because a woken check needs the same mutex to remove its entry.
    std::lock_guard lock(mutex_);
    for (auto& [id, cancellable] : pending_) {
      checks.emplace_back(id, static_cast<GCancellable*>(g_object_ref(cancellable)));
    }
    if (connection_ != nullptr) conn = static_cast<GDBusConnection*>(g_object_ref(connection_));
  }
  for (auto& [id, cancellable] : checks) {
    if (conn != nullptr) {
      // No reply callback: the call goes out without expecting an answer.
      g_dbus_connection_call(conn, kPolkitName, kAuthorityPath, kAuthorityInterface,
                             "CancelCheckAuthorization", g_variant_new("(s)", id.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    // Done even without a connection, so the waiting thread is released whether or not polkit
    // could be told.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
  }
  if (conn != nullptr) g_object_unref(conn);
}

}  // namespace tarnix::platform
