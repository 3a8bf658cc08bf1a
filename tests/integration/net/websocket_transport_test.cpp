// The notify WebSocket transport against the relay test server on 127.0.0.1.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/websocket_connector.hpp"
#include "tests/integration/net/relay_process.hpp"

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;
// Only a guard against hangs; nothing here asserts on speed.
constexpr auto kPatience = 15s;

// Both ids are 64 characters long: 64 times 'a' here, 32 zeros and 32 'f' below. They name
// different rooms, so texts sent in one must not show up in the other.
const std::string kRoomA(64, 'a');
const std::string kRoomB = std::string(32, '0') + std::string(32, 'f');

// Records what the callbacks of one socket report, in order.
class Events {
 public:
  // The callbacks hold a plain pointer to this object, so it must outlive the last callback of the
  // socket they are given to. The thread name is stored before "open" is logged, so a test that
  // has waited for "open" can read it.
  SocketCallbacks callbacks() {
    return {[this] {
              record_thread_name();
              add("open");
            },
            [this](std::string text) { add("message:" + text); }, [this] { add("close"); }};
  }

  // Looks through the whole log, so an event that came before the call counts too. Nothing is
  // consumed: a second wait for the same text returns at once. The match is on the full entry, for
  // example "message:pong". Returns false once kPatience runs out.
  bool wait_for(const std::string& event) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kPatience, [&] { return std::count(log_.begin(), log_.end(), event) > 0; });
  }

  // Returns a copy taken under the lock, since callbacks may still append from another thread.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  // The name of the thread that ran on_open, as the system shows it.
  std::string open_thread_name() {
    std::lock_guard lock(mutex_);
    return open_thread_name_;
  }

  long count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return std::count(log_.begin(), log_.end(), event);
  }

 private:
  void record_thread_name() {
    // Linux thread names have at most 15 characters plus the terminating zero, which is the 16
    // bytes here.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex_);
    open_thread_name_ = name;
  }
  void add(std::string event) {
    {
      std::lock_guard lock(mutex_);
      log_.push_back(std::move(event));
    }
    // Notifies after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
  std::string open_thread_name_;
};

// One client socket together with the log of its events. Tests use it as a local variable, so
// leaving the scope, also through a failed ASSERT, closes the socket and waits for it.
class Connection {
 public:
  // Members are built in declaration order, so events_ already exists when its callbacks are
  // handed out here. Swapping the two members would break that.
  Connection(SocketConnector& connector, const std::string& url)
      : socket_(
            std::dynamic_pointer_cast<WebSocketHandle>(connector.connect_socket(url, events_.callbacks()))) {}
  ~Connection() {
    // The pointer is null when the cast in the constructor failed. Otherwise close comes first and
    // the wait second, because callbacks may still write to events_ until the connection has
    // finished.
    if (socket_) {
      socket_->close_socket();
      socket_->wait_until_finished(kPatience);
    }
  }
  WebSocketHandle& socket() { return *socket_; }
  Events& events() { return events_; }
  bool finished() { return socket_->wait_until_finished(kPatience); }

 private:
  Events events_;  // outlives the worker: the destructor waits for it
  std::shared_ptr<WebSocketHandle> socket_;
};

// Each test gets its own fixture object and so its own relay process and port. Connections are
// locals of the test body and are gone before the fixture stops the relay.
class WebSocketTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_ = test::RelayProcess::start({"--redirect-hops"});
    // A fatal failure in SetUp keeps the test body from running, so url() can use relay_ without
    // checking it.
    ASSERT_TRUE(relay_) << "the relay test server did not start";
    connector_ = create_socket_connector();
  }

  std::string url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(relay_->port()) + path;
  }
  std::string room(const std::string& id) const { return url("/v1/room/" + id); }

  std::optional<test::RelayProcess> relay_;
  std::shared_ptr<SocketConnector> connector_;
};

TEST_F(WebSocketTransportTest, MembersOfARoomExchangeTextsAndPingIsAnsweredWithPong) {
  // Two members share a room and a third sits in another one. All three must be open before the
  // first text is sent, or a member could miss it.
  Connection first(*connector_, room(kRoomA));
  Connection second(*connector_, room(kRoomA));
  Connection elsewhere(*connector_, room(kRoomB));
  ASSERT_TRUE(first.events().wait_for("open"));
  ASSERT_TRUE(second.events().wait_for("open"));
  ASSERT_TRUE(elsewhere.events().wait_for("open"));
  EXPECT_EQ(first.events().open_thread_name(), "tarnix-notify-w");  // "tarnix-notify-ws" cut to 15 bytes

  first.socket().send_socket_text("hello from first");
  ASSERT_TRUE(second.events().wait_for("message:hello from first"));
  second.socket().send_socket_text("ping");
  ASSERT_TRUE(second.events().wait_for("message:pong"));
  // A marker through the other room proves its member's queue is drained.
  elsewhere.socket().send_socket_text("ping");
  ASSERT_TRUE(elsewhere.events().wait_for("message:pong"));
  EXPECT_EQ(elsewhere.events().log(), (std::vector<std::string>{"open", "message:pong"}));
  // The pong goes back to the socket that sent the ping and is not passed on to the other member
  // of its room.
  EXPECT_EQ(first.events().count("message:pong"), 0);
}

TEST_F(WebSocketTransportTest, TextsSentBeforeTheHandshakeGoOutInOrder) {
  Connection receiver(*connector_, room(kRoomA));
  // The receiver has to be in the room before the sender exists, otherwise the first texts could
  // pass it by.
  ASSERT_TRUE(receiver.events().wait_for("open"));
  Connection sender(*connector_, room(kRoomA));
  // There is no wait for the sender's "open" here, so the texts can be handed over while it is
  // still connecting. Waiting for "three" is enough, as the log check then shows whether "one" and
  // "two" came before it.
  for (const char* text : {"one", "two", "three"}) sender.socket().send_socket_text(text);
  ASSERT_TRUE(receiver.events().wait_for("message:three"));
  EXPECT_EQ(receiver.events().log(),
            (std::vector<std::string>{"open", "message:one", "message:two", "message:three"}));
}

TEST_F(WebSocketTransportTest, CloseSocketEndsTheConnectionWithoutOnClose) {
  Connection closer(*connector_, room(kRoomA));
  Connection peer(*connector_, room(kRoomA));
  ASSERT_TRUE(closer.events().wait_for("open"));
  ASSERT_TRUE(peer.events().wait_for("open"));
  closer.socket().close_socket();
  closer.socket().close_socket();  // the second call has no effect
  closer.socket().send_socket_text("dropped");
  ASSERT_TRUE(closer.finished());
  // After finished() no further event is expected, so the exact log shows that a close asked for
  // by the client does not run on_close.
  EXPECT_EQ(closer.events().log(), (std::vector<std::string>{"open"}));
  // The pong shows that the other member is still being served after the close, and its log must
  // not hold the text sent too late.
  peer.socket().send_socket_text("ping");
  ASSERT_TRUE(peer.events().wait_for("message:pong"));
  EXPECT_EQ(peer.events().count("message:dropped"), 0);
}

TEST_F(WebSocketTransportTest, CallbacksMayCloseTheirOwnSocket) {
  std::promise<std::shared_ptr<NotifySocket>> handle;
  // The callback needs the socket, which exists only after connect_socket returns, so it gets a
  // future for it. It is a shared one because get() may then be called for more than one message.
  auto own_socket = handle.get_future().share();
  Events events;
  SocketCallbacks callbacks = events.callbacks();
  // The recording callback is copied into the new one before it is replaced, so messages are still
  // logged.
  callbacks.on_message = [own_socket, record = callbacks.on_message](std::string text) {
    record(std::move(text));
    own_socket.get()->close_socket();
  };
  auto socket = connector_->connect_socket(room(kRoomA), std::move(callbacks));
  // Set before the ping is sent, so the callback for the pong finds the socket ready and does not
  // block in get().
  handle.set_value(socket);
  ASSERT_TRUE(events.wait_for("open"));
  socket->send_socket_text("ping");
  ASSERT_TRUE(std::dynamic_pointer_cast<WebSocketHandle>(socket)->wait_until_finished(kPatience));
  EXPECT_EQ(events.log(), (std::vector<std::string>{"open", "message:pong"}));
}

TEST_F(WebSocketTransportTest, CloseBeforeTheHandshakeRunsNoCallback) {
  Connection early(*connector_, room(kRoomA));
  // Closes without waiting for "open". The log must stay empty: neither on_open nor on_close may
  // run.
  early.socket().close_socket();
  ASSERT_TRUE(early.finished());
  EXPECT_TRUE(early.events().log().empty());
}

// Closes that land at every point of a connection's life: while it connects,
// just as the handshake ends, and while it is served and the relay answers the
// Close frame at once. The connection must be done with its socket before its
// thread lets go of it (the sanitizers catch any late touch).
TEST_F(WebSocketTransportTest, ClosesAtAnyMomentEndTheConnectionCleanly) {
  Connection listener(*connector_, room(kRoomA));
  ASSERT_TRUE(listener.events().wait_for("open"));
  // Every third round (2, 5, up to 119) closes an open connection with a ping under way. The
  // others close after a growing delay: round 0 at once, round 4 after 100 microseconds, round 118
  // after 2950.
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    Connection member(*connector_, room(kRoomA));
    if (round % 3 == 2) {
      ASSERT_TRUE(member.events().wait_for("open"));
      member.socket().send_socket_text("ping");
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(round * 25));
    }
    member.socket().close_socket();
    ASSERT_TRUE(member.finished());
    EXPECT_EQ(member.events().count("close"), 0);
  }
  // The relay and a connection that was open all along must still work after the 120 rounds.
  listener.socket().send_socket_text("ping");
  ASSERT_TRUE(listener.events().wait_for("message:pong"));
}

TEST_F(WebSocketTransportTest, FailedAttemptsReportOnCloseOnceWithoutOnOpen) {
  // A port that was free a moment ago refuses the connection.
  int refused_port = 0;
  {
    // Starting a relay finds a port that can be bound; the end of the block stops it, so nothing
    // listens there afterwards. The port is copied out first.
    auto probe = test::RelayProcess::start();
    ASSERT_TRUE(probe);
    refused_port = probe->port();
  }
  const std::vector<std::string> urls = {
      "not a url",
      "http://127.0.0.1:" + std::to_string(relay_->port()) + "/v1/room/" + kRoomA,
      "ws://127.0.0.1:" + std::to_string(refused_port) + "/v1/room/" + kRoomA,
      url("/v1/room/not-a-room"),        // HTTP 404 instead of the upgrade
      url("/hop/3/v1/room/" + kRoomA),   // four redirects
      url("/hop/1/v1/room/not-a-room"),  // a redirect to a refusal
  };
  for (const auto& target : urls) {
    SCOPED_TRACE(target);
    Connection attempt(*connector_, target);
    ASSERT_TRUE(attempt.finished());
    // The list is compared as a whole: on_close runs exactly once, even though on_open never did.
    EXPECT_EQ(attempt.events().log(), (std::vector<std::string>{"close"}));
  }
}

TEST_F(WebSocketTransportTest, UpToThreeRedirectsAreFollowed) {
  Connection member(*connector_, room(kRoomA));
  // /hop/2 takes three redirects, the most that are followed; /hop/3 in the test above takes four
  // and fails.
  Connection redirected(*connector_, url("/hop/2/v1/room/" + kRoomA));
  ASSERT_TRUE(member.events().wait_for("open"));
  ASSERT_TRUE(redirected.events().wait_for("open"));
  redirected.socket().send_socket_text("after three redirects");
  ASSERT_TRUE(member.events().wait_for("message:after three redirects"));
}

TEST_F(WebSocketTransportTest, PeerGoingAwayReportsOnCloseOnce) {
  Connection member(*connector_, room(kRoomA));
  ASSERT_TRUE(member.events().wait_for("open"));
  // Ends the server process and waits for it, so the client sees its peer go away without having
  // asked for a close.
  relay_->stop();
  ASSERT_TRUE(member.finished());
  // Both calls come after the end of the connection and must leave the log as it is, with no
  // second "close".
  member.socket().send_socket_text("dropped after the end");
  member.socket().close_socket();
  EXPECT_EQ(member.events().log(), (std::vector<std::string>{"open", "close"}));
}

TEST_F(WebSocketTransportTest, MessagesOverSixtyFourKibEndTheConnection) {
  Connection sender(*connector_, room(kRoomA));
  Connection receiver(*connector_, room(kRoomA));
  ASSERT_TRUE(sender.events().wait_for("open"));
  ASSERT_TRUE(receiver.events().wait_for("open"));

  // 65536 bytes is 64 * 1024, the largest message that still arrives. The wait compares the full
  // text, so a cut or split message would not match.
  const std::string largest(65536, 'x');
  sender.socket().send_socket_text(largest);
  ASSERT_TRUE(receiver.events().wait_for("message:" + largest));

  // One byte over the limit. It ends the receiver's connection, while the pong below shows that
  // the sender's stays usable.
  sender.socket().send_socket_text(std::string(65537, 'y'));
  ASSERT_TRUE(receiver.finished());
  EXPECT_EQ(receiver.events().count("close"), 1);
  EXPECT_EQ(receiver.events().log().size(), 3u);  // open, the 64 KiB message, close
  sender.socket().send_socket_text("ping");
  ASSERT_TRUE(sender.events().wait_for("message:pong"));
}

// TLS against the relay with a certificate from a CA made for this run.
class SecureWebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificates come first because the relay is started with the paths of the certificate
    // and key files.
    pki_ = test::make_test_pki();
    ASSERT_TRUE(pki_) << "could not make the test certificates";
    relay_ = test::RelayProcess::start(
        {"--tls-cert", pki_->server_cert.string(), "--tls-key", pki_->server_key.string()});
    ASSERT_TRUE(relay_) << "the TLS relay test server did not start";
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when pki_ may be empty.
    if (pki_) std::filesystem::remove_all(pki_->dir);
  }
  // The host is a parameter because it is the name the client checks against the certificate,
  // while the port stays that of the same relay.
  std::string room(const std::string& host) const {
    return "wss://" + host + ":" + std::to_string(relay_->port()) + "/v1/room/" + kRoomA;
  }

  std::optional<test::TestPki> pki_;
  std::optional<test::RelayProcess> relay_;
};

TEST_F(SecureWebSocketTest, TrustedCertificateForTheHostConnects) {
  // Names the CA made for this run as trusted; the remaining options keep their defaults.
  auto connector = create_socket_connector({.trust = {.ca_file = pki_->ca_cert}});
  Connection member(*connector, room("localhost"));
  ASSERT_TRUE(member.events().wait_for("open"));
  member.socket().send_socket_text("ping");
  ASSERT_TRUE(member.events().wait_for("message:pong"));
}

// Each case has one thing wrong: the first uses the right host name without trust in the CA, the
// second trusts the CA but connects by an address the certificate does not name.
TEST_F(SecureWebSocketTest, UntrustedOrMismatchedCertificatesAreRefused) {
  auto system_trust = create_socket_connector();
  auto test_trust = create_socket_connector({.trust = {.ca_file = pki_->ca_cert}});
  struct Case {
    const char* name;
    // Borrowed from the shared pointers above, which live until the end of the test.
    SocketConnector* connector;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"certificate from an unknown CA", system_trust.get(), room("localhost")},
      // The certificate names "localhost" only.
      {"host name not in the certificate", test_trust.get(), room("127.0.0.1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection attempt(*c.connector, c.url);
    ASSERT_TRUE(attempt.finished());
    // A refused certificate looks like any other failed attempt: one "close" and no "open".
    EXPECT_EQ(attempt.events().log(), (std::vector<std::string>{"close"}));
  }
}

}  // namespace
}  // namespace tarnix::platform
