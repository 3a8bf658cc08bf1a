/*
 * Keeps one relay connection going for the current room and turns incoming envelopes into delayed
 * change notices. Opening a socket raises the generation, and the open, message and close handlers
 * compare their own with it under the lock before they act. A close or a long silence retires the
 * connection and schedules a job that opens the next one. Calls to the connector and to
 * schedule_job run unlocked, so their results are checked against the state again before they are
 * stored; one that came too late is closed or cancelled.
 */
#include "platform/relay/notify_relay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/relay/change_envelope.hpp"

namespace tarnix::platform {

// An empty room means the relay has been left, and handlers and jobs then do nothing. The socket
// is null while a connection is being opened or a retry is pending, so a null socket alone does
// not mean disconnected.
struct NotifyRelay::State {
  std::optional<RelayRoom> room;
  std::shared_ptr<SocketConnector> connector;
  std::shared_ptr<NotifyScheduler> scheduler;
  RandomFraction random_fraction;
  // Survives reconnects, since only disconnect_relay clears it; an envelope repeated on a later
  // connection to the same room starts no second notice.
  std::set<std::string> seen_change_ids;
  std::shared_ptr<const RelayStatusListener> status_listener;
  std::shared_ptr<const RelayChangeListener> change_listener;
  std::shared_ptr<NotifySocket> socket;
  std::uint64_t generation = 0;
  double last_message_at = -std::numeric_limits<double>::infinity();
  std::optional<double> connected_since;
  CancelToken reconnect_token;
  CancelToken keepalive_token;
  CancelToken change_notice_token;
  std::uint32_t reconnect_attempts = 0;
  RelayConnectionState state = RelayConnectionState::Disconnected;
};

// A status change noted under the lock and told to the listener after it.
class NotifyRelay::Notice {
 public:
  // Sets the state; notes a notification only when it changed.
  void set(State& s, RelayConnectionState next) {
    if (s.state == next) return;
    s.state = next;
    // Sharing the listener keeps it alive until tell(), even if it is replaced in between.
    listener_ = s.status_listener;
    value_ = next;
  }
  void tell() {
    if (listener_ && *listener_) (*listener_)(value_);
    listener_.reset();
  }

 private:
  std::shared_ptr<const RelayStatusListener> listener_;
  RelayConnectionState value_ = RelayConnectionState::Disconnected;
};

namespace {

void cancel(CancelToken& token) {
  set_cancel_token(token);
  // The empty slot matters for the keep-alive: open_relay_socket arms one only when no token is
  // there.
  token.reset();
}

// Stores a freshly scheduled token in its slot; a token stored there meanwhile
// by a concurrent call is cancelled, so at most one such job stays pending.
void replace_token(CancelToken& slot, CancelToken fresh) {
  if (slot && slot != fresh) set_cancel_token(slot);
  slot = std::move(fresh);
}

}  // namespace

// With 3 attempts and a fraction of 0.5 the delay is 1.0 x 8 = 8 s. With 6 attempts the base is
// capped from 64 to 60, so a fraction of 0 gives 48 s, and a fraction of 1 gives 72, cut to 60 by
// the outer limit.
double relay_reconnect_delay(std::uint32_t attempts, double random_fraction) {
  double r = random_fraction;
  // std::clamp would let a NaN through, because both of its comparisons are false.
  if (std::isnan(r)) r = 0.0;
  r = std::clamp(r, 0.0, 1.0);
  const double base =
      std::min(60.0, std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(attempts, 16))));
  return std::min(60.0, (0.8 + 0.4 * r) * base);
}

std::int64_t seconds_to_millis(double seconds) {
  // 0.0625 s is 62.5 ms and gives 63; -0.0625 s gives -63.
  const double ms = std::round(seconds * 1000.0);  // halves away from zero
  if (std::isnan(ms)) return 0;
  // Casting a double outside the target range is undefined, so both ends return before the cast.
  // As a double this literal is exactly 2^63, one above the largest result, hence >= here.
  if (ms >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// Public because make_shared must reach it, while the tag type is private to the class. The object
// has to be owned by a shared_ptr: otherwise weak_from_this gives an empty pointer and no callback
// or job would ever reach the relay.
NotifyRelay::NotifyRelay(PrivateTag, std::shared_ptr<SocketConnector> connector,
                         std::shared_ptr<NotifyScheduler> scheduler, RandomFraction random_fraction)
    : state_(std::make_unique<Guarded<State>>()) {
  auto s = state_->lock();
  s->connector = std::move(connector);
  s->scheduler = std::move(scheduler);
  s->random_fraction = std::move(random_fraction);
}

// Weak pointers held by callbacks and jobs can no longer be locked at this point, so closing the
// socket leads to no handler call, and no status is told.
NotifyRelay::~NotifyRelay() {
  std::shared_ptr<NotifySocket> socket;
  {
    auto s = state_->lock();
    if (s->room) s->room->zero();
    set_cancel_token(s->reconnect_token);
    set_cancel_token(s->keepalive_token);
    set_cancel_token(s->change_notice_token);
    socket = std::move(s->socket);
  }
  if (socket) socket->close_socket();
}

std::shared_ptr<NotifyRelay> NotifyRelay::create(std::shared_ptr<SocketConnector> connector,
                                                 std::shared_ptr<NotifyScheduler> scheduler,
                                                 RandomFraction random_fraction) {
  return std::make_shared<NotifyRelay>(PrivateTag{}, std::move(connector), std::move(scheduler),
                                       std::move(random_fraction));
}

std::shared_ptr<NotifyRelay> create_notify_relay(std::shared_ptr<SocketConnector> connector,
                                                 std::shared_ptr<NotifyScheduler> scheduler,
                                                 RandomFraction random_fraction) {
  return NotifyRelay::create(std::move(connector), std::move(scheduler), std::move(random_fraction));
}

void NotifyRelay::set_relay_status_listener(RelayStatusListener listener) {
  std::shared_ptr<const RelayStatusListener> old;
  {
    auto s = state_->lock();
    // The old listener leaves through a variable declared outside the locked block, so whatever
    // its captures do on destruction happens after the unlock. A call that already picked up the
    // old listener may still reach it after this returns.
    old = std::exchange(s->status_listener, std::make_shared<const RelayStatusListener>(std::move(listener)));
  }
}

void NotifyRelay::set_relay_change_listener(RelayChangeListener listener) {
  std::shared_ptr<const RelayChangeListener> old;
  {
    auto s = state_->lock();
    old = std::exchange(s->change_listener, std::make_shared<const RelayChangeListener>(std::move(listener)));
  }
}

RelayConnectionState NotifyRelay::get_relay_connection_state() {
  return state_->lock()->state;
}

void NotifyRelay::connect_relay_room(RelayRoom room) {
  {
    auto s = state_->lock();
    // Joining the same url again while connecting or connected keeps the running connection and
    // the key it has; only the room passed in is zeroed.
    if (s->room && s->room->url == room.url && s->state != RelayConnectionState::Disconnected) {
      room.zero();
      return;
    }
  }
  disconnect_relay();
  {
    auto s = state_->lock();
    // Another thread may have joined a room since disconnect_relay released the lock; its key is
    // wiped before being overwritten.
    if (s->room) s->room->zero();
    s->room = std::move(room);
    s->reconnect_attempts = 0;
  }
  open_relay_socket();
}

void NotifyRelay::disconnect_relay() {
  std::shared_ptr<NotifySocket> socket;
  Notice notice;
  {
    auto s = state_->lock();
    if (s->room) s->room->zero();
    s->room.reset();
    // Raised before the socket is closed, so that the close callback finds a newer generation and
    // starts no reconnect.
    s->generation += 1;
    cancel(s->keepalive_token);
    s->connected_since.reset();
    socket = std::move(s->socket);
    cancel(s->reconnect_token);
    cancel(s->change_notice_token);
    s->seen_change_ids.clear();
    notice.set(*s, RelayConnectionState::Disconnected);
  }
  if (socket) socket->close_socket();
  notice.tell();
}

void NotifyRelay::open_relay_socket() {
  std::string url;
  std::uint64_t generation = 0;
  std::shared_ptr<SocketConnector> connector;
  Notice notice;
  {
    auto s = state_->lock();
    if (!s->room) return;
    url = s->room->url;
    s->reconnect_token.reset();  // released, not cancelled: it may be the job running now
    generation = ++s->generation;
    notice.set(*s, RelayConnectionState::Connecting);
    connector = s->connector;
  }
  notice.tell();

  const std::weak_ptr<NotifyRelay> weak = weak_from_this();
  SocketCallbacks callbacks;
  callbacks.on_open = [weak, generation] {
    if (auto relay = weak.lock()) relay->handle_relay_open(generation);
  };
  callbacks.on_message = [weak, generation](std::string text) {
    if (auto relay = weak.lock()) relay->handle_relay_message(generation, text);
  };
  callbacks.on_close = [weak, generation] {
    if (auto relay = weak.lock()) relay->handle_relay_close(generation);
  };
  std::shared_ptr<NotifySocket> socket = connector->connect_socket(url, std::move(callbacks));
  if (!socket) return;

  std::shared_ptr<NotifySocket> previous;
  bool arm_keepalive = false;
  {
    auto s = state_->lock();
    // A disconnect or a newer open may have happened during connect_socket. The new socket then
    // stays in the local variable and is closed below.
    if (s->generation == generation && s->room) {
      previous = std::exchange(s->socket, socket);
      // An open reported before the socket was stored could not arm the
      // keep-alive (it needs a socket); arm it now.
      arm_keepalive = s->state == RelayConnectionState::Connected && !s->keepalive_token;
      socket.reset();
    }
  }
  if (socket) {
    socket->close_socket();
    return;
  }
  if (arm_keepalive) schedule_relay_keepalive(generation);
}

void NotifyRelay::handle_relay_open(std::uint64_t generation) {
  Notice notice;
  {
    auto s = state_->lock();
    if (s->generation != generation || !s->room) return;
    const double now = s->scheduler->current_time_seconds();
    s->connected_since = now;
    // Silence is counted from the open. Left at minus infinity, the first keep-alive check would
    // see an endless silence and drop a fresh connection.
    s->last_message_at = now;
    notice.set(*s, RelayConnectionState::Connected);
  }
  notice.tell();
  schedule_relay_keepalive(generation);
  schedule_change_notice();
}

void NotifyRelay::handle_relay_message(std::uint64_t generation, std::string_view text) {
  bool is_new = false;
  {
    auto s = state_->lock();
    if (s->generation != generation || !s->room) return;
    const double now = s->scheduler->current_time_seconds();
    // Any text of the current connection proves the link is alive, even one that fails
    // verification below.
    s->last_message_at = now;
    if (text == kLivenessText) return;
    // Runs under the lock because the key belongs to the room, which a concurrent disconnect would
    // zero.
    const auto id = verify_change_envelope(text, s->room->notify_key, seconds_to_millis(now));
    if (!id) return;
    // Ids published from here are in the set too, so an envelope that comes back to its sender
    // starts no notice.
    is_new = s->seen_change_ids.insert(*id).second;
  }
  if (is_new) schedule_change_notice();
}

void NotifyRelay::handle_relay_close(std::uint64_t generation) {
  schedule_relay_reconnect(generation);
}

// Retires the connection in a first locked step, closes its socket unlocked, then works out the
// delay in a second. Both the close callback and the keep-alive check lead here.
void NotifyRelay::schedule_relay_reconnect(std::uint64_t generation) {
  std::shared_ptr<NotifySocket> socket;
  std::uint64_t retired = 0;
  {
    auto s = state_->lock();
    if (s->generation != generation || !s->room) return;
    // Only a connection that lasted 10 s resets the backoff. With 3 attempts counted, a drop after
    // 12 s retries from a base of 1 s, a drop after 4 s from 8 s, so a link that keeps failing
    // early is not retried at full speed.
    if (s->connected_since &&
        s->scheduler->current_time_seconds() - *s->connected_since >= kAttemptResetUptimeSeconds) {
      s->reconnect_attempts = 0;
    }
    // Makes a second report for the same connection return at the first check, such as the close
    // callback that follows a dead-link reconnect.
    retired = ++s->generation;
    cancel(s->keepalive_token);
    s->connected_since.reset();
    socket = std::move(s->socket);
  }
  if (socket) {
    socket->close_socket();
    socket.reset();
  }

  double delay = 0;
  std::shared_ptr<NotifyScheduler> scheduler;
  Notice notice;
  {
    auto s = state_->lock();
    // A disconnect or a new room while the socket was closed overtakes this reconnect.
    if (s->generation != retired || !s->room) return;
    notice.set(*s, RelayConnectionState::Connecting);
    const double r = s->random_fraction ? s->random_fraction() : 0.5;
    // Uses the count before it is raised, so the first retry waits 0.8 to 1.2 s.
    delay = relay_reconnect_delay(s->reconnect_attempts, r);
    s->reconnect_attempts += 1;
    cancel(s->reconnect_token);
    scheduler = s->scheduler;
  }
  notice.tell();

  const std::weak_ptr<NotifyRelay> weak = weak_from_this();
  CancelToken token = scheduler->schedule_job(delay, [weak] {
    if (auto relay = weak.lock()) relay->run_relay_reconnect_job();
  });
  auto s = state_->lock();
  // The room may have been left, or a socket stored, while the job was being scheduled; the retry
  // is then pointless.
  if (!s->room || s->socket) {
    set_cancel_token(token);
  } else {
    replace_token(s->reconnect_token, std::move(token));
  }
}

// Carries no generation; the room and socket checks take its place, so a job that fires after
// another open stored its socket does nothing.
void NotifyRelay::run_relay_reconnect_job() {
  {
    auto s = state_->lock();
    if (!s->room || s->socket) return;
  }
  open_relay_socket();
}

void NotifyRelay::schedule_relay_keepalive(std::uint64_t generation) {
  std::shared_ptr<NotifyScheduler> scheduler;
  {
    auto s = state_->lock();
    cancel(s->keepalive_token);
    scheduler = s->scheduler;
  }
  const std::weak_ptr<NotifyRelay> weak = weak_from_this();
  CancelToken token = scheduler->schedule_job(kKeepaliveIntervalSeconds, [weak, generation] {
    if (auto relay = weak.lock()) relay->run_relay_keepalive_job(generation);
  });
  auto s = state_->lock();
  // Without a stored socket of this generation there is nothing to keep alive, so the new job is
  // cancelled.
  if (s->generation == generation && s->socket) {
    replace_token(s->keepalive_token, std::move(token));
  } else {
    set_cancel_token(token);
  }
}

// Each job runs once and arms the next. If nothing arrives after an open at 0 s, the checks at 30
// and 60 s send a text, and the one at 90 s exceeds the 75 s limit and reconnects.
void NotifyRelay::run_relay_keepalive_job(std::uint64_t generation) {
  std::shared_ptr<NotifySocket> socket;
  double silence = 0;
  {
    auto s = state_->lock();
    if (s->generation != generation || !s->socket) return;
    socket = s->socket;
    silence = s->scheduler->current_time_seconds() - s->last_message_at;
  }
  if (silence > kDeadLinkSilenceSeconds) {
    schedule_relay_reconnect(generation);
    return;
  }
  socket->send_socket_text(kKeepaliveText);
  schedule_relay_keepalive(generation);
}

void NotifyRelay::schedule_change_notice() {
  std::shared_ptr<NotifyScheduler> scheduler;
  {
    auto s = state_->lock();
    cancel(s->change_notice_token);  // a burst collapses into one notice after the last
    scheduler = s->scheduler;
  }
  const std::weak_ptr<NotifyRelay> weak = weak_from_this();
  // Envelopes at 0 and 0.10 s give one notice at about 0.25 s.
  CancelToken token = scheduler->schedule_job(kChangeNoticeDelaySeconds, [weak] {
    if (auto relay = weak.lock()) relay->run_change_notice_job();
  });
  auto s = state_->lock();
  if (!s->room) {
    set_cancel_token(token);
  } else {
    replace_token(s->change_notice_token, std::move(token));
  }
}

// Needs only a room, not a live connection, so a notice already pending is still told if the link
// drops meanwhile.
void NotifyRelay::run_change_notice_job() {
  std::shared_ptr<const RelayChangeListener> listener;
  {
    auto s = state_->lock();
    if (!s->room) return;
    s->change_notice_token.reset();
    listener = s->change_listener;
  }
  if (listener && *listener) (*listener)();
}

void NotifyRelay::publish_change_ids(std::span<const std::string> change_ids) {
  std::vector<std::string> envelopes;
  std::shared_ptr<NotifySocket> socket;
  {
    auto s = state_->lock();
    // Stored even when nothing can be sent, and before sending, so that an early echo already
    // finds its id here.
    for (const std::string& id : change_ids) s->seen_change_ids.insert(id);
    if (s->state == RelayConnectionState::Connected && s->socket && s->room) {
      const std::int64_t ts = seconds_to_millis(s->scheduler->current_time_seconds());
      envelopes = build_change_envelopes(change_ids, ts, s->room->notify_key);
      socket = s->socket;
    }
  }
  // The socket is null when the relay was not connected, but then there are no envelopes and the
  // loop does not run.
  for (const std::string& envelope : envelopes) socket->send_socket_text(envelope);
}

// Affects only envelopes that arrive later; a notice already scheduled is not withdrawn.
void NotifyRelay::remember_change_ids(std::span<const std::string> change_ids) {
  auto s = state_->lock();
  for (const std::string& id : change_ids) s->seen_change_ids.insert(id);
}

}  // namespace tarnix::platform
