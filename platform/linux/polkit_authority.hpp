#pragma once
// A client of polkit's authority (org.freedesktop.PolicyKit1) over GDBus. The
// subject of every check is this process; the check may make the desktop's
// authentication agent ask the user for their own password, so it blocks until
// the user answers (callers run it on the blocking pool).
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::platform {

struct PolkitAnswer {
  bool authorized = false;
  // Not authorized, but authenticating could authorize: nobody was asked
  // (no authentication agent runs for this session).
  bool challenge = false;
  // The user closed the authentication dialog.
  bool dismissed = false;
};

enum class PolkitFailure {
  NoAuthority,    // no bus, or nothing answers as org.freedesktop.PolicyKit1
  NotRegistered,  // the action is not declared in any installed policy file
  Canceled,       // cancelled from our side (or by polkit)
  Other,
};

struct PolkitError {
  PolkitFailure kind = PolkitFailure::Other;
  std::string message;
};

// Sorts a D-Bus error reply of the authority by its error name and message.
PolkitFailure classify_polkit_error(std::string_view error_name, std::string_view message);

// The process start time (field 22 of /proc/<pid>/stat, in clock ticks since
// boot) that names this process to polkit together with its pid.
std::optional<std::uint64_t> parse_process_start_time(std::string_view stat_line);

class PolkitAuthority {
 public:
  // An empty address means the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured).
  explicit PolkitAuthority(std::string bus_address = {});
  ~PolkitAuthority();
  PolkitAuthority(const PolkitAuthority&) = delete;
  PolkitAuthority& operator=(const PolkitAuthority&) = delete;

  // Whether an authority answers on the bus (the bus may start it on demand).
  bool answers();

  // Asks polkit whether this process may perform the action, allowing it to
  // ask the user. Blocks until polkit answers or the check is cancelled.
  std::expected<PolkitAnswer, PolkitError> check_authorization(std::string_view action_id);

  // Cancels every check in flight: polkit is told (CancelCheckAuthorization)
  // so that it closes its prompt, and each waiting call returns Canceled at
  // once. A reply that still comes later is dropped by the bus connection.
  void cancel_pending();

 private:
  std::expected<GDBusConnection*, PolkitError> connection();

  std::string bus_address_;
  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
  std::map<std::string, GCancellable*> pending_;
  std::uint64_t next_check_ = 0;
};

}  // namespace tarnix::platform
