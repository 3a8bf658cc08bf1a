#pragma once
// The instant-sync client: one WebSocket to the relay room of the open vault.
// It announces the change records this device wrote and tells its change
// listener, 0.15 s after the last of a burst, when another device wrote one
// (and after every successful open, so missed changes are pulled).
//
// One mutex guards the whole state and is never held while a socket, the
// connector, the scheduler's schedule_job or a listener is called. Socket
// callbacks and scheduled jobs hold the relay weakly; socket callbacks and
// keep-alive jobs also carry the connection generation they were made for,
// so those of a replaced connection do nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "core/relay/relay_room.hpp"
#include "core/util/guarded.hpp"
#include "platform/base/services.hpp"

namespace tarnix::platform {

enum class RelayConnectionState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

inline constexpr double kChangeNoticeDelaySeconds = 0.15;
inline constexpr double kKeepaliveIntervalSeconds = 30.0;
inline constexpr double kDeadLinkSilenceSeconds = 75.0;
inline constexpr double kAttemptResetUptimeSeconds = 10.0;
inline constexpr std::string_view kKeepaliveText = "ping";
inline constexpr std::string_view kLivenessText = "pong";

// min(60, (0.8 + 0.4 r) x min(60, 2^min(n, 16))), r clamped to [0, 1].
double relay_reconnect_delay(std::uint32_t attempts, double random_fraction);

// Seconds to whole milliseconds, halves away from zero; not a number gives 0,
// values beyond the signed 64-bit range saturate.
std::int64_t seconds_to_millis(double seconds);

using RandomFraction = std::function<double()>;
using RelayStatusListener = std::function<void(RelayConnectionState)>;
using RelayChangeListener = std::function<void()>;

class NotifyRelay : public std::enable_shared_from_this<NotifyRelay> {
  struct PrivateTag {};

 public:
  NotifyRelay(PrivateTag, std::shared_ptr<SocketConnector> connector,
              std::shared_ptr<NotifyScheduler> scheduler, RandomFraction random_fraction);
  NotifyRelay(const NotifyRelay&) = delete;
  NotifyRelay& operator=(const NotifyRelay&) = delete;
  ~NotifyRelay();

  static std::shared_ptr<NotifyRelay> create(std::shared_ptr<SocketConnector> connector,
                                             std::shared_ptr<NotifyScheduler> scheduler,
                                             RandomFraction random_fraction);

  void set_relay_status_listener(RelayStatusListener listener);
  void set_relay_change_listener(RelayChangeListener listener);

  // Joins the room (given away; its key is zeroed when the room is left).
  void connect_relay_room(RelayRoom room);
  // Leaves the room and forgets the socket, pending jobs and seen ids.
  void disconnect_relay();
  // Remembers the ids; sends one envelope per id only while connected.
  void publish_change_ids(std::span<const std::string> change_ids);
  // Ids of a finished sync run: an envelope with one of them starts no notice.
  void remember_change_ids(std::span<const std::string> change_ids);
  RelayConnectionState get_relay_connection_state();

 private:
  struct State;
  class Notice;

  void open_relay_socket();
  void handle_relay_open(std::uint64_t generation);
  void handle_relay_message(std::uint64_t generation, std::string_view text);
  void handle_relay_close(std::uint64_t generation);
  void schedule_change_notice();
  void schedule_relay_keepalive(std::uint64_t generation);
  void schedule_relay_reconnect(std::uint64_t generation);
  void run_change_notice_job();
  void run_relay_keepalive_job(std::uint64_t generation);
  void run_relay_reconnect_job();

  std::unique_ptr<Guarded<State>> state_;
};

std::shared_ptr<NotifyRelay> create_notify_relay(std::shared_ptr<SocketConnector> connector,
                                                 std::shared_ptr<NotifyScheduler> scheduler,
                                                 RandomFraction random_fraction);

}  // namespace tarnix::platform
