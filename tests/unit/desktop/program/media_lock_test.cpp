// Locks while slow clients of the real loopback media server read ranges of
// the open vault's videos. At every lock some readers are held, through the
// controller's media seam, where a lock can overtake a read (just before a
// bind takes the store's lock, and once a read has its store) until the lock
// is done; the other clients race each lock freely. Once every read begun
// before a lock has ended, nothing of the vault may be left: no cached chunk,
// no header (each holds its video's key) and no bound store (it holds a copy
// of the vault key).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "../controller/controller_fixture.hpp"
#include "desktop/controller/media_ingest.hpp"
#include "desktop/controller/media_vault.hpp"
#include "desktop/program/media_handler.hpp"
#include "desktop/shell/lock_flow.hpp"
#include "framework/gtk/media_server.hpp"

namespace tarnix::desktop::testing {
namespace {

namespace fw = tarnix::framework;

constexpr int kLockRounds = 40;
constexpr int kSlowClients = 6;
// Readers held at each of the two places, per lock.
constexpr int kHeldPerStep = 2;
// A slow client takes at most this much of an answer, a little at a time,
// then hangs up (as a player that seeks does).
constexpr std::size_t kTakenPerAnswer = 256 * 1024;
constexpr std::size_t kTakenPerCall = 16 * 1024;

// Holds readers at the media seam, while armed, until the lock of the round
// they were held in is done.
class ReaderGate {
 public:
  void on_step(MediaStep step) {
    if (step == MediaStep::opening) return;
    std::unique_lock lock(mutex_);
    int& held = step == MediaStep::binding ? held_binding_ : held_bound_;
    if (!armed_ || held >= kHeldPerStep) return;
    ++held;
    const int round = round_;
    changed_.notify_all();
    // Bounded, so that a failed round cannot hang the test.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_round_ >= round; });
  }

  void arm(int round) {
    std::lock_guard lock(mutex_);
    round_ = round;
    armed_ = true;
    held_binding_ = held_bound_ = 0;
  }

  // Until every place holds its readers; false if they never came.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return held_binding_ == kHeldPerStep && held_bound_ == kHeldPerStep; });
  }

  void release(int round) {
    std::lock_guard lock(mutex_);
    armed_ = false;
    released_round_ = round;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  int round_ = 0;
  int released_round_ = 0;
  int held_binding_ = 0;
  int held_bound_ = 0;
};

// The media requests the handler is answering, in arrival order.
class ReadsInFlight {
 public:
  std::uint64_t begin() {
    std::lock_guard lock(mutex_);
    running_.insert(next_);
    return next_++;
  }
  void end(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    running_.erase(ticket);
    ended_.notify_all();
  }
  // The ticket the next request will get.
  std::uint64_t mark() {
    std::lock_guard lock(mutex_);
    return next_;
  }
  // Until every request that arrived before `mark` has its answer.
  bool wait_until_ended_before(std::uint64_t mark) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return running_.empty() || *running_.begin() >= mark; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::set<std::uint64_t> running_;
  std::uint64_t next_ = 0;
};

void write_video_file(const std::filesystem::path& path, std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator() & 0xFF);
  bytes.replace(0, 4, "\x1A\x45\xDF\xA3", 4);  // a WebM signature
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One range request that reads a little of the answer at a time and hangs up
// after kTakenPerAnswer bytes.
void slow_range_request(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  const int small = 8 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::vector<char> buffer(kTakenPerCall);
    std::size_t taken = 0;
    while (taken < kTakenPerAnswer) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  ::close(fd);
}

class MediaLockTest : public ControllerTest {
 protected:
  MediaLockTest() {
    auto s = services();
    s.on_media_step = [this](MediaStep step) { gate.on_step(step); };
    controller = new_controller(std::move(s), false);
    *slot->controller.lock() = controller;
    *slot->app_origin.lock() = "tarnixleaf://localhost";
  }
  ~MediaLockTest() override {
    stop_clients();
    server.reset();
  }

  void unlock() {
    install_vault(*controller, VaultInstall{false, vault->document, vault->key, notebook_json, std::nullopt});
  }

  void start_server() {
    auto started = fw::gtk::MediaServer::start(
        [this](fw::SchemeRequest request, fw::Responder responder) {
          const std::uint64_t ticket = reads.begin();
          fw::SchemeResponse response = answer_media_request(*slot, request);
          reads.end(ticket);
          responder.respond(std::move(response));
        },
        "tarnixleaf://localhost");
    ASSERT_TRUE(started) << started.error().message;
    server = std::move(*started);
    const std::string base = server->add_window("main");
    base_path = base.substr(base.find('/', 7));
  }

  // Each client asks for ranges of the videos, open-ended (the player's way,
  // which starts the read-ahead) or short, until the test ends.
  void start_clients(const std::vector<std::string>& ids, const std::vector<std::size_t>& sizes) {
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    for (int c = 0; c < kSlowClients; ++c) {
      clients.emplace_back([this, ids, sizes, host, c] {
        std::mt19937 random(1000 + c);
        while (!stopping.load()) {
          const std::size_t v = random() % ids.size();
          const std::size_t start = random() % sizes[v];
          std::string range = "bytes=" + std::to_string(start) + "-";
          if (random() % 3 == 0) range += std::to_string(start + 65'535);
          slow_range_request(server->port(), "GET " + base_path + ids[v] + " HTTP/1.1\r\nHost: " + host +
                                                 "\r\nRange: " + range + "\r\nConnection: close\r\n\r\n");
        }
      });
    }
  }

  void stop_clients() {
    stopping.store(true);
    gate.release(std::numeric_limits<int>::max());
    for (auto& client : clients) client.join();
    clients.clear();
  }

  ReaderGate gate;
  ReadsInFlight reads;
  std::shared_ptr<Controller> controller;
  std::shared_ptr<MediaHandlerSlot> slot = std::make_shared<MediaHandlerSlot>();
  std::optional<TestVault> vault;
  std::string notebook_json;
  std::unique_ptr<fw::gtk::MediaServer> server;
  std::string base_path;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> clients;
};

TEST_F(MediaLockTest, ALockDuringRangeReadsLeavesNoChunkNoHeaderAndNoBoundStore) {
  NotebookState notebook;
  notebook.notes.push_back(make_note("a", "A"));
  vault = open_vault(*controller, false, notebook);
  notebook_json = state_json(notebook);

  // A video of nine chunks and one of a part of a chunk.
  const std::vector<std::size_t> sizes = {9 * 1'048'576 + 4'321, 300'000};
  std::vector<std::string> ids;
  std::vector<MediaId> media_ids;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto path = dir / ("clip" + std::to_string(i) + ".webm");
    write_video_file(path, sizes[i], static_cast<unsigned>(i + 1));
    auto item = import_one_video(controller, path, 1, std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(item) << item.error();
    ids.push_back(item->id);
    media_ids.push_back(*parse_media_id(item->id));
  }

  start_server();
  start_clients(ids, sizes);
  MediaState& media = controller->media();
  int bound_stores = 0, cached_chunks = 0, kept_headers = 0;
  for (int round = 1; round <= kLockRounds; ++round) {
    if (round > 1) unlock();
    gate.arm(round);
    ASSERT_TRUE(gate.wait_until_held()) << "round " << round;
    const std::uint64_t mark = reads.mark();
    ASSERT_EQ(run(run_lock_vault(controller, ShellFlowHooks{})), LockOutcome::Locked);
    gate.release(round);
    ASSERT_TRUE(reads.wait_until_ended_before(mark)) << "round " << round;
    for (const MediaId& id : media_ids)
      media.read_ahead().wait_for(id, 0, std::numeric_limits<std::uint64_t>::max());

    bound_stores += *media.store().lock() != nullptr;
    cached_chunks += media.chunks().lock()->size() != 0;
    kept_headers += !media.headers().lock()->empty();
  }
  stop_clients();
  std::printf("%d locks during range reads: %d left a store bound, %d left chunks cached, %d left headers\n",
              kLockRounds, bound_stores, cached_chunks, kept_headers);
  EXPECT_EQ(bound_stores, 0);
  EXPECT_EQ(cached_chunks, 0);
  EXPECT_EQ(kept_headers, 0);
}

}  // namespace
}  // namespace tarnix::desktop::testing
