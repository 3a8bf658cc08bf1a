/*
 * Drives a notify relay entirely by hand: the test opens, feeds and fails its sockets through a
 * scripted connector, and moves time through a manual scheduler that runs due jobs on the test's
 * own thread. State changes and change notices come back through two listeners that the fixture
 * records. Timers therefore fire only inside advance(), which makes the exact delays checkable:
 * 0.15 s for a notice, 30 s for a keep-alive and a doubling back-off for reconnects. Opening a
 * socket starts a notice of its own, so tests that count later ones first let it pass and reset
 * the counter.
 */
#include "platform/relay/notify_relay.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>

#include "core/relay/change_envelope.hpp"
#include "tests/unit/platform/relay/scripted_doubles.hpp"

namespace tarnix::platform {
namespace {

using testing::ManualScheduler;
using testing::ScriptedConnector;
using State = RelayConnectionState;

// Rooms use the same key bytes, 1 to 32, so two rooms differ only through the vault id. The id is
// dereferenced unchecked, so it must parse as a valid vault id.
RelayRoom room_for(std::string_view vault) {
  std::array<std::uint8_t, 32> key_bytes{};
  std::iota(key_bytes.begin(), key_bytes.end(), std::uint8_t{1});
  auto id = json::VaultId::parse(vault);
  return *build_relay_room("wss://relay.example.test", *id, VaultKey(key_bytes));
}

constexpr std::string_view kVault = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Builds a distinct 64-character id by writing n over the end of a row of zeros: 12 gives 62 zeros
// followed by "12".
std::string change_id(int n) {
  std::string id(64, '0');
  const std::string digits = std::to_string(n);
  id.replace(64 - digits.size(), digits.size(), digits);
  return id;
}

// Both listeners are set before a test connects, so the first Connecting state is recorded too.
struct RelayTest : ::testing::Test {
  std::shared_ptr<ScriptedConnector> connector = std::make_shared<ScriptedConnector>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  // A fixed fraction of 0.5 makes the jitter factor exactly 1, so back-off delays come out as
  // whole seconds.
  std::shared_ptr<NotifyRelay> relay = create_notify_relay(connector, scheduler, [] { return 0.5; });
  std::vector<State> states;
  int notices = 0;

  void SetUp() override {
    relay->set_relay_status_listener([this](State s) { states.push_back(s); });
    relay->set_relay_change_listener([this] { ++notices; });
  }

  // The envelope another device of the same vault would send now.
  std::string envelope(const std::string& id) {
    // Building the room again yields the same notify key as the connected one, and the scheduler's
    // clock stamps the envelope with the time the relay itself sees.
    const RelayRoom room = room_for(kVault);
    return build_change_envelope(id, seconds_to_millis(scheduler->current_time_seconds()), room.notify_key);
  }

  // Connected, with the open's own notice already delivered.
  void connect_and_open() {
    relay->connect_relay_room(room_for(kVault));
    connector->last()->open();
    // The open's notice is due after 0.15 s. Tests that continue from here start 0.15 s into the
    // connection, which matters when they count towards the 30 s ping.
    scheduler->advance(0.15);
    notices = 0;
    states.clear();
    scheduler->take_delays();
  }
};

TEST(RelayMath, ReconnectDelays) {
  // The delay doubles from 1 s and is capped: the seventh value would be 64 and becomes 60.
  const double expected[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
  for (std::uint32_t n = 0; n < 9; ++n) EXPECT_DOUBLE_EQ(relay_reconnect_delay(n, 0.5), expected[n]) << n;
  // The fraction spreads the delay from 0.8 to 1.2 times its base, and values outside 0 to 1 are
  // clamped, so -3 acts as 0 and 7 as 1.
  EXPECT_DOUBLE_EQ(relay_reconnect_delay(0, 0.0), 0.8);
  EXPECT_DOUBLE_EQ(relay_reconnect_delay(0, 1.0), 1.2);
  EXPECT_DOUBLE_EQ(relay_reconnect_delay(0, -3.0), 0.8);
  EXPECT_DOUBLE_EQ(relay_reconnect_delay(0, 7.0), 1.2);
  EXPECT_DOUBLE_EQ(relay_reconnect_delay(5, 0.0), 25.6);
  // The cap applies before the jitter, 60 * 0.8 = 48, and again after it: 60 * 1.2 = 72 comes back
  // as 60 on the next line. That line's huge attempt number also must not overflow the doubling.
  EXPECT_DOUBLE_EQ(relay_reconnect_delay(6, 0.0), 48.0);
  EXPECT_DOUBLE_EQ(relay_reconnect_delay(4'000'000'000u, 1.0), 60.0);
}

TEST(RelayMath, Milliseconds) {
  // Halves round away from zero on both sides: 1000.5 ms becomes 1001 and -1000.5 becomes -1001.
  EXPECT_EQ(seconds_to_millis(1.0005), 1001);
  EXPECT_EQ(seconds_to_millis(-1.0005), -1001);
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so NaN has to map
  // to 0 and huge values to the nearest limit.
  EXPECT_EQ(seconds_to_millis(std::nan("")), 0);
  EXPECT_EQ(seconds_to_millis(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(seconds_to_millis(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST_F(RelayTest, ConnectOpensOneSocketToTheRoomUrl) {
  relay->connect_relay_room(room_for(kVault));
  ASSERT_EQ(connector->count(), 1u);
  EXPECT_TRUE(connector->last()->url.starts_with("wss://relay.example.test/v1/room/"));
  EXPECT_EQ(states, std::vector<State>{State::Connecting});
  connector->last()->open();
  EXPECT_EQ(states, (std::vector<State>{State::Connecting, State::Connected}));
  EXPECT_EQ(relay->get_relay_connection_state(), State::Connected);
}

TEST_F(RelayTest, SameRoomTwiceNotifiesNobody) {
  relay->connect_relay_room(room_for(kVault));
  relay->connect_relay_room(room_for(kVault));  // while connecting
  connector->last()->open();
  relay->connect_relay_room(room_for(kVault));  // while connected
  EXPECT_EQ(connector->count(), 1u);
  EXPECT_EQ(states, (std::vector<State>{State::Connecting, State::Connected}));
  // While disconnected the same room opens a new socket.
  relay->disconnect_relay();
  relay->connect_relay_room(room_for(kVault));
  EXPECT_EQ(connector->count(), 2u);
}

TEST_F(RelayTest, AnotherRoomReplacesTheSocket) {
  connect_and_open();
  auto first = connector->last();
  relay->connect_relay_room(room_for("00000000-0000-0000-0000-000000000001"));
  EXPECT_TRUE(first->is_closed());
  EXPECT_EQ(connector->count(), 2u);
  EXPECT_NE(connector->last()->url, first->url);
  // The old room's end is reported before the new room's start, even though one call causes both.
  EXPECT_EQ(states, (std::vector<State>{State::Disconnected, State::Connecting}));
}

TEST_F(RelayTest, CallbacksOfAReplacedSocketAreIgnored) {
  connect_and_open();
  auto old = connector->last();
  // The first back-off is 1 s, so the advance below brings up the second socket while the test
  // still holds the first.
  old->fail();  // reconnect scheduled
  scheduler->advance(1.0);
  ASSERT_EQ(connector->count(), 2u);
  states.clear();
  old->open();
  old->message(envelope(change_id(1)));
  old->fail();
  // Five seconds outlast both the notice delay and the next back-off steps of 1 and 2 s, so a job
  // started by a stale callback would show up in the checks.
  scheduler->advance(5.0);
  EXPECT_EQ(states, std::vector<State>{});
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(connector->count(), 2u);
  EXPECT_EQ(relay->get_relay_connection_state(), State::Connecting);
}

TEST_F(RelayTest, EveryOpenGivesOneNotice) {
  relay->connect_relay_room(room_for(kVault));
  connector->last()->open();
  scheduler->advance(0.14);
  EXPECT_EQ(notices, 0);
  scheduler->advance(0.01);
  EXPECT_EQ(notices, 1);
  connector->last()->fail();
  scheduler->advance(1.0);
  connector->last()->open();
  scheduler->advance(0.15);
  EXPECT_EQ(notices, 2);
}

TEST_F(RelayTest, BurstOfEnvelopesGivesOneNoticeAfterTheLast) {
  connect_and_open();
  auto socket = connector->last();
  // Envelopes arrive at 0, 0.1 and 0.2 s, and each restarts the 0.15 s wait. The notice is thus
  // due at 0.35 s; a wait counted from the first envelope would have ended at 0.15 s, inside the
  // loop.
  for (int i = 1; i <= 3; ++i) {
    socket->message(envelope(change_id(i)));
    scheduler->advance(0.1);
  }
  EXPECT_EQ(notices, 0);  // 0.1 s after the last
  scheduler->advance(0.049);
  EXPECT_EQ(notices, 0);
  scheduler->advance(0.001);
  EXPECT_EQ(notices, 1);
  scheduler->advance(10.0);
  EXPECT_EQ(notices, 1);
}

TEST_F(RelayTest, KnownIdsGiveNoNotice) {
  connect_and_open();
  auto socket = connector->last();
  const std::vector<std::string> published = {change_id(1)};
  const std::vector<std::string> remembered = {change_id(2)};
  relay->publish_change_ids(published);
  relay->remember_change_ids(remembered);
  // Id 3 is new and gives the single notice. From then on it counts as known, just like the
  // published id 1 and the remembered id 2.
  socket->message(envelope(change_id(3)));
  scheduler->advance(1.0);
  ASSERT_EQ(notices, 1);
  for (int i = 1; i <= 3; ++i) socket->message(envelope(change_id(i)));
  scheduler->advance(1.0);
  EXPECT_EQ(notices, 1);
  // Junk, pong and an envelope of another key are signs of life only.
  socket->message("pong");
  socket->message("{}");
  const RelayRoom other = room_for("00000000-0000-0000-0000-000000000001");
  // Time and shape are valid here, so only the key can be the reason for rejecting this envelope.
  socket->message(build_change_envelope(change_id(9), seconds_to_millis(scheduler->current_time_seconds()),
                                        other.notify_key));
  scheduler->advance(1.0);
  EXPECT_EQ(notices, 1);
}

TEST_F(RelayTest, PublishSendsOnlyWhileConnected) {
  relay->connect_relay_room(room_for(kVault));
  auto socket = connector->last();
  const std::vector<std::string> early = {change_id(1)};
  relay->publish_change_ids(early);  // connecting: remembered only
  socket->open();
  EXPECT_TRUE(socket->sent_texts().empty());
  const std::vector<std::string> ids = {change_id(2), change_id(3)};
  relay->publish_change_ids(ids);
  const auto sent = socket->sent_texts();
  ASSERT_EQ(sent.size(), 2u);
  const RelayRoom room = room_for(kVault);
  // The clock has not moved since the publish, so this is the very timestamp the relay used and
  // the whole text can be compared.
  const std::int64_t now = seconds_to_millis(scheduler->current_time_seconds());
  EXPECT_EQ(sent[0], build_change_envelope(change_id(2), now, room.notify_key));
  EXPECT_EQ(verify_change_envelope(sent[1], room.notify_key, now), change_id(3));
  // The early id coming back later starts no notice.
  scheduler->advance(0.15);
  // The open's own notice has fired by now and must not be counted below.
  notices = 0;
  socket->message(envelope(change_id(1)));
  scheduler->advance(1.0);
  EXPECT_EQ(notices, 0);
}

TEST_F(RelayTest, BackOffWhileTheRelayCannotBeReached) {
  relay->connect_relay_room(room_for(kVault));
  scheduler->take_delays();
  std::vector<double> delays;
  for (int attempt = 0; attempt < 8; ++attempt) {
    connector->last()->fail();
    const auto scheduled = scheduler->take_delays();
    // A failed attempt schedules exactly one job, the reconnect.
    ASSERT_EQ(scheduled.size(), 1u);
    delays.push_back(scheduled[0]);
    const std::size_t before = connector->count();
    // Stopping 0.01 s short proves that the relay waits the full delay before it asks for a new
    // socket.
    scheduler->advance(scheduled[0] - 0.01);
    EXPECT_EQ(connector->count(), before);  // not yet
    scheduler->advance(0.01);
    EXPECT_EQ(connector->count(), before + 1);
  }
  EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(relay->get_relay_connection_state(), State::Connecting);
  // A connection that lasted 10 s starts the count again.
  connector->last()->open();
  scheduler->advance(10.0);
  // Drops the delays of jobs scheduled while connected, so that only the reconnect delay is left
  // to read.
  scheduler->take_delays();
  connector->last()->fail();
  const auto after = scheduler->take_delays();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GE(after[0], 0.8);
  EXPECT_LE(after[0], 1.2);
  // One that lasted less does not.
  scheduler->advance(after[0]);
  connector->last()->open();
  scheduler->advance(9.0);
  scheduler->take_delays();
  connector->last()->fail();
  // The previous failure already counted as the first attempt and 9 s is too short to reset that,
  // so the delay doubles to 2 s.
  EXPECT_EQ(scheduler->take_delays(), std::vector<double>{2.0});
}

TEST_F(RelayTest, KeepAliveAndSilence) {
  connect_and_open();
  auto socket = connector->last();
  scheduler->advance(29.85);  // 30 s after the open
  EXPECT_EQ(socket->sent_texts(), std::vector<std::string>{"ping"});
  // Any message restarts the silence count, so silence is measured from 30 s on.
  socket->message("pong");  // at 30 s
  scheduler->advance(30.0);
  scheduler->advance(30.0);
  EXPECT_EQ(socket->sent_texts().size(), 3u);  // 60 s: 30 s silent; 90 s: 60 s silent
  EXPECT_FALSE(socket->is_closed());
  scheduler->advance(30.0);  // 120 s: 90 s silent
  // At 90 s of silence the check closes the socket instead of sending a fourth ping, and the state
  // goes straight to Connecting.
  EXPECT_EQ(socket->sent_texts().size(), 3u);
  EXPECT_TRUE(socket->is_closed());
  EXPECT_EQ(relay->get_relay_connection_state(), State::Connecting);
  const std::size_t before = connector->count();
  scheduler->advance(1.0);
  EXPECT_EQ(connector->count(), before + 1);
}

TEST_F(RelayTest, DisconnectNotifiesOnceAndForgets) {
  connect_and_open();
  auto socket = connector->last();
  const std::vector<std::string> ids = {change_id(1)};
  relay->publish_change_ids(ids);
  relay->disconnect_relay();
  relay->disconnect_relay();
  EXPECT_EQ(states, std::vector<State>{State::Disconnected});
  EXPECT_TRUE(socket->is_closed());
  // Leaving the room must cancel the keep-alive and any waiting notice, not just make them
  // harmless.
  EXPECT_EQ(scheduler->live_jobs(), 0u);
  // Seen ids are forgotten: the same id in the next session starts a notice.
  relay->connect_relay_room(room_for(kVault));
  connector->last()->open();
  scheduler->advance(0.15);
  notices = 0;
  connector->last()->message(envelope(change_id(1)));
  scheduler->advance(0.15);
  EXPECT_EQ(notices, 1);
}

// The scripted socket delivers messages even after it was closed, so the envelope still reaches
// the relay's callback once the room is gone.
TEST_F(RelayTest, DisconnectLeavesTheRoom) {
  relay->connect_relay_room(room_for(kVault));
  connector->last()->open();
  relay->disconnect_relay();
  // The relay no longer accepts envelopes: no room, no key.
  connector->last()->message(envelope(change_id(5)));
  scheduler->advance(1.0);
  EXPECT_EQ(relay->get_relay_connection_state(), State::Disconnected);
}

TEST_F(RelayTest, OpenBeforeTheSocketIsStoredStillArmsTheKeepAlive) {
  // A connector whose socket opens inside connect_socket.
  class EagerConnector final : public SocketConnector {
   public:
    std::shared_ptr<testing::ScriptedSocket> socket;
    std::shared_ptr<NotifySocket> connect_socket(std::string_view url, SocketCallbacks callbacks) override {
      socket = std::make_shared<testing::ScriptedSocket>(std::string(url), std::move(callbacks));
      // on_open runs before connect_socket has returned, when the relay has no socket pointer yet.
      // The ping at 30 s shows that the keep-alive finds the socket all the same.
      socket->open();
      return socket;
    }
  };
  auto eager = std::make_shared<EagerConnector>();
  auto r = create_notify_relay(eager, scheduler, [] { return 0.5; });
  r->connect_relay_room(room_for(kVault));
  EXPECT_EQ(r->get_relay_connection_state(), State::Connected);
  scheduler->advance(30.0);
  EXPECT_EQ(eager->socket->sent_texts(), std::vector<std::string>{"ping"});
}

TEST_F(RelayTest, JobsOfADroppedRelayDoNothing) {
  connect_and_open();
  connector->last()->fail();
  // The scheduler still holds the reconnect job, due in 1 s. It runs during the advance and must
  // cope with the relay being gone.
  relay.reset();
  scheduler->advance(100.0);
  EXPECT_EQ(connector->count(), 1u);
}

}  // namespace
}  // namespace tarnix::platform
