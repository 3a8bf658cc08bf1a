// Locks while binds of the media store run. In each round one bind is held
// through the controller's media seam just after it has taken the store's
// lock and read the open vault, before it opens the vault's store, until the
// lock has begun resetting the media state (it cancels a registered ingest
// job first); meanwhile other threads bind freely. After each lock the media
// state must stay closed (an upload pass goes by that flag) and the
// read-ahead must take no job until the next bind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "../controller/controller_fixture.hpp"
#include "desktop/controller/media_vault.hpp"
#include "desktop/shell/lock_flow.hpp"

namespace tarnix::desktop::testing {
namespace {

constexpr int kBindLockRounds = 60;
constexpr int kFreeBinders = 3;
constexpr auto kGateLimit = std::chrono::seconds(30);

// Holds the first bind of a round that comes to open the vault's store, until
// the round's ingest job is cancelled (the reset has begun) or the round ends.
class OpeningGate {
 public:
  void on_step(MediaStep step) {
    if (step != MediaStep::opening) return;
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    // The reset cancels the job before it takes the store's lock, which this
    // bind holds; polled, as the flag is a plain atomic.
    const auto until = std::chrono::steady_clock::now() + kGateLimit;
    while (!cancelled_->load() && !ended_ && std::chrono::steady_clock::now() < until)
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    held_ = false;
  }

  void arm(std::shared_ptr<std::atomic<bool>> cancelled) {
    std::lock_guard lock(mutex_);
    cancelled_ = std::move(cancelled);
    armed_ = true;
    ended_ = false;
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGateLimit, [&] { return held_; });
  }
  void end_round() {
    std::lock_guard lock(mutex_);
    armed_ = false;
    ended_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
  bool ended_ = false;
};

class MediaBindLockTest : public ControllerTest {
 protected:
  MediaBindLockTest() {
    auto s = services();
    s.on_media_step = [this](MediaStep step) { gate.on_step(step); };
    controller = new_controller(std::move(s), false);
  }
  ~MediaBindLockTest() override {
    stopping.store(true);
    gate.end_round();
    for (auto& binder : binders) binder.join();
  }

  OpeningGate gate;
  std::shared_ptr<Controller> controller;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> binders;
};

TEST_F(MediaBindLockTest, ABindHoldingTheStoresLockThroughALockLeavesTheMediaStateClosed) {
  const NotebookState state = notebook({make_note("a", "A")});
  const TestVault vault = open_vault(*controller, false, state);
  const std::string json = state_json(state);
  MediaState& media = controller->media();
  // Each round unlocks anew, after the gate is armed: the first bind then opens the store.
  ASSERT_EQ(run(run_lock_vault(controller, ShellFlowHooks{})), LockOutcome::Locked);

  for (int b = 0; b < kFreeBinders; ++b) {
    binders.emplace_back([this] {
      while (!stopping.load()) {
        (void)open_media_store_for_vault(*controller);
        std::this_thread::yield();
      }
    });
  }
  int reopened = 0, read_ahead_running = 0;
  for (int round = 1; round <= kBindLockRounds; ++round) {
    auto [job, cancelled] = media.register_ingest_job();
    gate.arm(cancelled);
    install_vault(*controller, VaultInstall{false, vault.document, vault.key, json, std::nullopt});
    // The store is unbound since the last lock: the next bind opens it.
    std::thread held([this] { (void)open_media_store_for_vault(*controller); });
    const bool was_held = gate.wait_until_held();
    const LockOutcome locked = run(run_lock_vault(controller, ShellFlowHooks{}));
    gate.end_round();
    held.join();
    media.unregister_ingest_job(job);
    ASSERT_TRUE(was_held) << "round " << round;
    ASSERT_EQ(locked, LockOutcome::Locked) << "round " << round;

    reopened += !media.closed().load();
    read_ahead_running += !media.read_ahead().stopped();
    EXPECT_EQ(*media.store().lock(), nullptr) << "round " << round;
  }
  std::printf("%d locks during binds: %d left the media state open, %d left the read-ahead running\n",
              kBindLockRounds, reopened, read_ahead_running);
  EXPECT_EQ(reopened, 0);
  EXPECT_EQ(read_ahead_running, 0);
}

}  // namespace
}  // namespace tarnix::desktop::testing
