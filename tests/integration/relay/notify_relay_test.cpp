// The relay client against the relay test server on 127.0.0.1 over the real
// WebSocket transport; the scheduler runs on a virtual clock that the test
// moves, so back-off and keep-alive need no waiting.
#include "platform/relay/notify_relay.hpp"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>

#include "core/json/reader.hpp"
#include "platform/base/thread_scheduler.hpp"
#include "platform/net/websocket_connector.hpp"
#include "tests/integration/net/relay_process.hpp"
#include "tests/integration/relay/relay_control.hpp"

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;
using State = RelayConnectionState;

// Long enough for any healthy run; a hang fails instead of blocking ctest.
constexpr auto kPatience = 20s;

// The golden room and envelope (see the core relay tests): the bytes the
// relay records must be exactly these.
constexpr std::string_view kVaultId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr std::string_view kRoomId = "b2ec4da34a6fe9e96071e20a36285e237d4c2af239f2be39dedbe348f3c8fff0";
constexpr std::string_view kChangeId = "abababababababababababababababababababababababababababababababab";
constexpr std::string_view kEnvelope =
    R"({"v":1,"type":"obj","kind":"change","id":"abababababababababababababababababababababababababababababababab",)"
    R"("ts":1700000000123,"mac":"64ba87c815133a88191c6a54afa7b842988860c23826c41d981d2b837314cea7"})";

// Counts of named events with a wait for a count.
class Probe {
 public:
  void note(const std::string& event) {
    std::lock_guard lock(mutex_);
    ++counts_[event];
    changed_.notify_all();
  }
  int count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return counts_[event];
  }
  bool wait_for(const std::string& event, int at_least) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return counts_[event] >= at_least; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> counts_;
};

// The real transport with every socket event and send counted.
class TappedSocket final : public NotifySocket {
 public:
  TappedSocket(std::shared_ptr<NotifySocket> inner, Probe& probe) : inner_(std::move(inner)), probe_(probe) {}
  void send_socket_text(std::string_view text) override {
    inner_->send_socket_text(text);
    probe_.note(text == "ping" ? "ping" : "send");
  }
  void close_socket() override { inner_->close_socket(); }
  std::shared_ptr<NotifySocket> inner() const { return inner_; }

 private:
  std::shared_ptr<NotifySocket> inner_;
  Probe& probe_;
};

class TappedConnector final : public SocketConnector {
 public:
  explicit TappedConnector(Probe& probe) : probe_(probe) {}
  std::shared_ptr<NotifySocket> connect_socket(std::string_view url, SocketCallbacks callbacks) override {
    SocketCallbacks tapped;
    tapped.on_open = [this, inner = callbacks.on_open] {
      inner();
      probe_.note("open");
    };
    tapped.on_message = [this, inner = callbacks.on_message](std::string text) {
      inner(std::move(text));
      probe_.note("message");
    };
    tapped.on_close = [this, inner = callbacks.on_close] {
      inner();
      probe_.note("close");
    };
    probe_.note("connect");
    auto socket = std::make_shared<TappedSocket>(real_->connect_socket(url, std::move(tapped)), probe_);
    std::lock_guard lock(mutex_);
    sockets_.push_back(socket->inner());
    return socket;
  }
  // Waits for every connection thread to end (after the relay closed them).
  void join_all() {
    std::lock_guard lock(mutex_);
    for (const auto& socket : sockets_) {
      socket->close_socket();
      std::dynamic_pointer_cast<WebSocketHandle>(socket)->wait_until_finished(kPatience);
    }
  }

 private:
  Probe& probe_;
  std::shared_ptr<SocketConnector> real_ = create_socket_connector();
  std::mutex mutex_;
  std::vector<std::shared_ptr<NotifySocket>> sockets_;
};

// One device: its relay, its scheduler on the shared virtual clock, its probe.
struct Device {
  Probe probe;
  std::shared_ptr<TappedConnector> connector = std::make_shared<TappedConnector>(probe);
  std::shared_ptr<ThreadScheduler> scheduler;
  std::shared_ptr<NotifyRelay> relay;

  explicit Device(std::shared_ptr<SchedulerClock> clock)
      : scheduler(start_notify_scheduler(std::move(clock))) {
    relay = create_notify_relay(connector, scheduler, [] { return 0.5; });
    relay->set_relay_status_listener([this](State s) {
      probe.note(s == State::Connected    ? "connected"
                 : s == State::Connecting ? "connecting"
                                          : "disconnected");
    });
    relay->set_relay_change_listener([this] { probe.note("notice"); });
  }
  // Returns once the job the scheduler is running now (if any) has finished,
  // so what that job scheduled is in place before the clock moves on.
  bool drain() {
    const int marks = probe.count("drained");
    scheduler->schedule_job(0, [this] { probe.note("drained"); });
    return probe.wait_for("drained", marks + 1);
  }
  ~Device() {
    relay->disconnect_relay();
    relay.reset();
    connector->join_all();
    scheduler->stop_notify_scheduler();
  }
};

struct RelayIntegration : ::testing::Test {
  std::optional<test::RelayProcess> server = test::RelayProcess::start({"--control"});
  std::shared_ptr<VirtualSchedulerClock> clock = std::make_shared<VirtualSchedulerClock>();

  void SetUp() override {
    ASSERT_TRUE(server.has_value()) << "the relay test server did not start";
    // 0.15 s before the golden envelope's time: the open's notice comes first.
    clock->set_wall(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123 - 150)));
  }

  RelayRoom room() {
    std::array<std::uint8_t, 32> key{};
    std::iota(key.begin(), key.end(), std::uint8_t{0x40});
    auto room = build_relay_room("ws://127.0.0.1:" + std::to_string(server->port()) + "/",
                                 *json::VaultId::parse(kVaultId), VaultKey(key));
    EXPECT_TRUE(room.has_value());
    return std::move(*room);
  }

  std::string control(std::string_view route) {
    return test::relay_control(server->port(), route).value_or("<control request failed>");
  }

  void advance(double seconds) {
    clock->advance(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  }
};

TEST_F(RelayIntegration, PublishReachesTheOtherDeviceOnce) {
  Device a(clock);
  Device b(clock);
  a.relay->connect_relay_room(room());
  b.relay->connect_relay_room(room());
  // "open" is noted once the relay's open handler has returned (its jobs are scheduled).
  ASSERT_TRUE(a.probe.wait_for("open", 1));
  ASSERT_TRUE(b.probe.wait_for("open", 1));
  EXPECT_TRUE(room().url.ends_with("/v1/room/" + std::string(kRoomId)));

  advance(0.15);  // each open gives one notice
  ASSERT_TRUE(a.probe.wait_for("notice", 1));
  ASSERT_TRUE(b.probe.wait_for("notice", 1));

  const std::vector<std::string> ids = {std::string(kChangeId)};
  a.relay->publish_change_ids(ids);
  ASSERT_TRUE(b.probe.wait_for("message", 1));
  advance(0.15);
  ASSERT_TRUE(b.probe.wait_for("notice", 2));

  // The relay saw exactly the golden bytes, once.
  auto received = json::parse_value(control("received/" + std::string(kRoomId)));
  ASSERT_TRUE(received.has_value());
  ASSERT_TRUE(received->is_array());
  ASSERT_EQ(received->if_array()->size(), 1u);
  EXPECT_EQ(*(*received->if_array())[0].if_string(), kEnvelope);

  // A sends the same id again (say, a later publish): B has seen it already.
  a.relay->publish_change_ids(ids);
  ASSERT_TRUE(b.probe.wait_for("message", 2));
  advance(1.0);
  EXPECT_EQ(b.probe.count("notice"), 2);
  EXPECT_EQ(a.probe.count("notice"), 1);
  EXPECT_EQ(a.probe.count("message"), 0);  // the relay does not echo
}

TEST_F(RelayIntegration, DroppedRoomReconnectsWithBackOff) {
  Device a(clock);
  a.relay->connect_relay_room(room());
  ASSERT_TRUE(a.probe.wait_for("connected", 1));
  EXPECT_EQ(control("refuse/1"), "refusing 1");
  EXPECT_EQ(control("drop/" + std::string(kRoomId)), "dropped 1");
  ASSERT_TRUE(a.probe.wait_for("close", 1));
  EXPECT_EQ(a.relay->get_relay_connection_state(), State::Connecting);

  advance(0.99);
  EXPECT_EQ(a.probe.count("connect"), 1);  // the first retry waits 1 s
  advance(0.01);
  ASSERT_TRUE(a.probe.wait_for("connect", 2));
  ASSERT_TRUE(a.probe.wait_for("close", 2));  // refused with 503
  advance(1.99);
  EXPECT_EQ(a.probe.count("connect"), 2);  // the second waits 2 s
  advance(0.01);
  ASSERT_TRUE(a.probe.wait_for("connect", 3));
  ASSERT_TRUE(a.probe.wait_for("connected", 2));
  EXPECT_EQ(a.relay->get_relay_connection_state(), State::Connected);
}

TEST_F(RelayIntegration, SilentRelayIsDetected) {
  Device a(clock);
  a.relay->connect_relay_room(room());
  ASSERT_TRUE(a.probe.wait_for("open", 1));
  EXPECT_EQ(control("silent/1"), "silent 1");
  advance(30.0);
  ASSERT_TRUE(a.probe.wait_for("ping", 1));
  ASSERT_TRUE(a.drain());
  advance(30.0);
  ASSERT_TRUE(a.probe.wait_for("ping", 2));
  ASSERT_TRUE(a.drain());
  EXPECT_EQ(a.relay->get_relay_connection_state(), State::Connected);
  advance(30.0);  // 90 s without a message
  ASSERT_TRUE(a.probe.wait_for("connecting", 2));
  ASSERT_TRUE(a.drain());  // the retry is scheduled just after "connecting" is told
  EXPECT_EQ(a.probe.count("ping"), 2);
  EXPECT_EQ(control("silent/0"), "silent 0");
  advance(1.0);
  ASSERT_TRUE(a.probe.wait_for("connected", 2));
}

}  // namespace
}  // namespace tarnix::platform
