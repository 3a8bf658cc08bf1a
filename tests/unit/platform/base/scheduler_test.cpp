/*
 * Tests a scheduler that runs delayed jobs one at a time on its own worker thread: their order,
 * cancellation, stopping, failing jobs and the time it reports. Most tests use a virtual clock
 * that moves only when advanced, so due times do not depend on the speed of the machine. Jobs
 * write to a Journal, and the test waits there for a number of entries before it compares them.
 * Tests that care about a job being released give it a shared witness and watch the use count fall
 * back to 1.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/base/thread_scheduler.hpp"

namespace tarnix::platform {
namespace {
using namespace std::chrono_literals;

// What the jobs did, in order; the test waits (without a time limit) for a count.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Returns a copy of all entries once there are at least count of them, so comparing the whole
  // list also exposes a job that ran when it should not have.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entries_.size() >= count; });
    return entries_;
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// A job that holds the worker until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }
  // Only a guard against hangs: whether the gate was opened within `limit`.
  bool wait_for(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // False means that the time ran out with the gate still closed.
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct SchedulerTest : ::testing::Test {
  Journal journal;  // outlives the scheduler, whose jobs write to it
  std::shared_ptr<VirtualSchedulerClock> clock = std::make_shared<VirtualSchedulerClock>();
  std::shared_ptr<ThreadScheduler> scheduler = start_notify_scheduler(clock);

  // The job keeps its own copy of the text but only a pointer to the fixture, so it must not run
  // after the fixture is gone.
  auto record(std::string entry) {
    return [this, entry] { journal.add(entry); };
  }
};

TEST_F(SchedulerTest, EqualDeadlinesRunInSchedulingOrder) {
  // All six are due at the same moment, so the deadline alone cannot order them; the order of
  // scheduling has to break the tie.
  for (int i = 0; i < 6; ++i) scheduler->schedule_job(1.0, record(std::to_string(i)));
  clock->advance(1s);
  EXPECT_EQ(journal.wait_for(6), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
}

TEST_F(SchedulerTest, EarlierDeadlineRunsFirst) {
  scheduler->schedule_job(10.0, record("ten"));
  scheduler->schedule_job(1.0, record("one"));
  clock->advance(1s);
  EXPECT_EQ(journal.wait_for(1), std::vector<std::string>{"one"});
  // A job due now runs next; the 10 s job is still waiting.
  scheduler->schedule_job(0.0, record("now"));
  EXPECT_EQ(journal.wait_for(2), (std::vector<std::string>{"one", "now"}));
  // The delay counts from the moment of scheduling, so 1 s + 9 s reaches the 10 s deadline
  // exactly.
  clock->advance(9s);
  EXPECT_EQ(journal.wait_for(3), (std::vector<std::string>{"one", "now", "ten"}));
}

TEST_F(SchedulerTest, ZeroNegativeAndNanDelaysRunAfterJobsAlreadyDue) {
  Gate gate;
  scheduler->schedule_job(0.0, [&] {
    gate.wait();
    journal.add("gate");
  });
  scheduler->schedule_job(0.5, record("half"));
  clock->advance(1s);  // "half" is now due, but the worker is held by the gate
  // At 1 s on the clock these three delays all count as zero and fall due at 1 s, behind "half" at
  // 0.5 s. Among themselves they keep the order in which they were scheduled.
  scheduler->schedule_job(std::numeric_limits<double>::quiet_NaN(), record("nan"));
  scheduler->schedule_job(-3.0, record("negative"));
  scheduler->schedule_job(0.0, record("zero"));
  gate.open();
  EXPECT_EQ(journal.wait_for(5), (std::vector<std::string>{"gate", "half", "nan", "negative", "zero"}));
}

TEST_F(SchedulerTest, CancelledJobNeverRuns) {
  // The job's copy raises the use count to 2, and it returns to 1 only when the job itself is
  // destroyed.
  auto witness = std::make_shared<int>(0);
  CancelToken cancelled = scheduler->schedule_job(1.0, [this, witness] { journal.add("cancelled"); });
  CancelToken kept = scheduler->schedule_job(2.0, record("kept"));
  EXPECT_FALSE(is_cancel_token_set(cancelled));
  EXPECT_FALSE(set_cancel_token(cancelled));
  EXPECT_TRUE(set_cancel_token(cancelled));  // the second set sees the first
  clock->advance(3s);
  // "kept" is due after the cancelled job, so once it has run the worker has already dealt with
  // the other one and the use count below is settled.
  EXPECT_EQ(journal.wait_for(1), std::vector<std::string>{"kept"});
  EXPECT_EQ(witness.use_count(), 1);  // released unrun
  EXPECT_FALSE(is_cancel_token_set(kept));
}

TEST_F(SchedulerTest, JobsMayScheduleAndCancelOtherJobs) {
  CancelToken victim = scheduler->schedule_job(5.0, record("victim"));
  // Both scheduler calls come from the worker thread itself, so they must work while a job is
  // running. "child" is scheduled before "parent" is logged but has to wait for this job to end.
  scheduler->schedule_job(1.0, [&, victim] {
    set_cancel_token(victim);
    scheduler->schedule_job(0.0, record("child"));
    journal.add("parent");
  });
  clock->advance(1s);
  EXPECT_EQ(journal.wait_for(2), (std::vector<std::string>{"parent", "child"}));
  scheduler->schedule_job(10.0, record("after"));
  // The clock reaches 11 s, past the victim's 5 s deadline, so a victim that was still alive would
  // show up ahead of "after".
  clock->advance(10s);
  EXPECT_EQ(journal.wait_for(3), (std::vector<std::string>{"parent", "child", "after"}));
}

TEST_F(SchedulerTest, StopReleasesPendingJobsAndRefusesNewOnes) {
  auto witness = std::make_shared<int>(0);
  scheduler->schedule_job(5.0, [this, witness] { journal.add("pending"); });
  scheduler->stop_notify_scheduler();
  EXPECT_EQ(witness.use_count(), 1);
  // After a stop the job is dropped at once, but the caller still gets a usable token and need not
  // check for null.
  CancelToken token = scheduler->schedule_job(0.0, [this, witness] { journal.add("late"); });
  EXPECT_NE(token, nullptr);
  EXPECT_EQ(witness.use_count(), 1);
  scheduler->stop_notify_scheduler();  // a second stop does not wait again
  clock->advance(10s);
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_GT(scheduler->current_time_seconds(), 0.0);  // time keeps working
}

TEST_F(SchedulerTest, LastReleaseFromItsOwnJobDoesNotJoinItself) {
  Gate released;
  const std::weak_ptr<ThreadScheduler> watched = scheduler;
  auto gone_in_job = std::make_shared<std::atomic<bool>>(false);
  // Moves the fixture's only owning pointer into the job. The arrow on scheduler is evaluated
  // before the capture empties it, an order that C++17 guarantees.
  scheduler->schedule_job(0.0, [owned = std::move(scheduler), &released, gone_in_job, watched]() mutable {
    owned.reset();  // the last reference: stop runs on the worker thread
    *gone_in_job = watched.expired();
    released.open();
  });
  // A stop that joined its own thread would end the program or never return.
  ASSERT_TRUE(released.wait_for(15s));
  EXPECT_TRUE(gone_in_job->load());
  EXPECT_TRUE(watched.expired());
}

TEST_F(SchedulerTest, AFailingJobEndsTheWorker) {
  scheduler->schedule_job(0.0, [] { throw std::runtime_error("job failed"); });
  auto witness = std::make_shared<int>(0);
  scheduler->schedule_job(0.0, [this, witness] { journal.add("never"); });
  scheduler->stop_notify_scheduler();  // joins the ended worker; the failure is discarded
  // The job queued behind the failing one is released without having run.
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_TRUE(journal.entries().empty());
}

TEST_F(SchedulerTest, WorkerThreadName) {
  std::string name;
  scheduler->schedule_job(0.0, [&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    journal.add("named");
  });
  // Waiting here also makes the read of name below well ordered, because the worker wrote it
  // before taking the journal's lock.
  journal.wait_for(1);
  // Linux keeps at most 15 characters of a thread name, which is exactly the length of this text.
  EXPECT_EQ(name, "tarnix-notify-s");
}

TEST_F(SchedulerTest, WallClockSeconds) {
  clock->set_wall(std::chrono::system_clock::time_point(1'700'000'000'250ms));
  EXPECT_DOUBLE_EQ(scheduler->current_time_seconds(), 1'700'000'000.25);
  // A wall clock set before the epoch is reported as 0, not as a negative time.
  clock->set_wall(std::chrono::system_clock::time_point(-5s));
  EXPECT_EQ(scheduler->current_time_seconds(), 0.0);
  EXPECT_DOUBLE_EQ(seconds_since_epoch(std::chrono::system_clock::time_point(1500ms)), 1.5);
}

TEST(SchedulerSystemClockTest, RunsJobsOnTheRealClock) {
  auto scheduler = start_notify_scheduler();
  Journal journal;
  // Scheduled first but due 20 ms later, so the order shows that real deadlines are respected.
  scheduler->schedule_job(0.02, [&] { journal.add("later"); });
  scheduler->schedule_job(0.0, [&] { journal.add("now"); });
  EXPECT_EQ(journal.wait_for(2), (std::vector<std::string>{"now", "later"}));
  const double now = scheduler->current_time_seconds();
  EXPECT_GT(now, 1.6e9);
  EXPECT_NE(now, std::floor(now));  // (a whole second here has a chance of one in a billion)
}

TEST(SchedulerDeathTest, InfiniteDelayIsAFatalStop) {
  // This style starts the test program afresh for the child instead of only forking it, which
  // matters when threads are involved. The scheduler is created inside the statement so that its
  // worker lives in that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // NaN and negative delays count as zero, but an infinite one ends the process.
  EXPECT_DEATH(
      {
        auto scheduler = start_notify_scheduler();
        scheduler->schedule_job(std::numeric_limits<double>::infinity(), [] {});
      },
      "");
}

}  // namespace
}  // namespace tarnix::platform
