#include "platform/base/thread_scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "core/util/fatal.hpp"
#include "platform/base/thread_name.hpp"

namespace tarnix::platform {

namespace {

struct ScheduledJob {
  std::move_only_function<void()> job;
  std::uint64_t sequence;
  CancelToken token;
  SchedulerClock::TimePoint deadline;
};

// std heap functions keep the greatest element on top; "greater" here means
// "runs later", so the top is the earliest deadline, then the lowest sequence.
bool runs_later(const ScheduledJob& a, const ScheduledJob& b) {
  if (a.deadline != b.deadline) return a.deadline > b.deadline;
  return a.sequence > b.sequence;
}

}  // namespace

struct ThreadScheduler::State {
  std::mutex mutex;
  bool poisoned = false;  // set when an exception left the lock mid-update
  std::vector<ScheduledJob> heap;
  std::uint64_t next_sequence = 0;
  bool shutdown = false;
  std::condition_variable wake;

  std::unique_lock<std::mutex> lock() {
    std::unique_lock<std::mutex> guard(mutex);
    if (poisoned) fatal("poisoned");
    return guard;
  }

  ScheduledJob pop_top() {
    std::pop_heap(heap.begin(), heap.end(), runs_later);
    ScheduledJob top = std::move(heap.back());
    heap.pop_back();
    return top;
  }
};

namespace {

void run_notify_scheduler(std::shared_ptr<ThreadScheduler::State> state,
                          std::shared_ptr<SchedulerClock> clock) {
  set_current_thread_name(kNotifySchedulerThreadName);
  while (true) {
    std::optional<ScheduledJob> due;
    // Cancelled jobs are released outside the lock: what they hold may lead
    // back into the scheduler when it goes.
    std::vector<ScheduledJob> cancelled;
    {
      auto lock = state->lock();
      while (!due) {
        if (state->shutdown) return;
        while (!state->heap.empty() && is_cancel_token_set(state->heap.front().token)) {
          cancelled.push_back(state->pop_top());
        }
        if (!cancelled.empty()) break;
        if (state->heap.empty()) {
          state->wake.wait(lock);
          continue;
        }
        const auto deadline = state->heap.front().deadline;
        if (clock->steady_now() < deadline) {
          clock->wait_until(lock, state->wake, deadline);
          continue;
        }
        ScheduledJob top = state->pop_top();
        if (is_cancel_token_set(top.token)) {
          cancelled.push_back(std::move(top));
          break;
        }
        due = std::move(top);
      }
    }
    if (!due) continue;
    // The job runs outside the lock, so it may schedule or cancel other jobs.
    try {
      due->job();
    } catch (...) {
      return;  // a failing job ends the worker; later jobs are accepted and never run
    }
  }
}

}  // namespace

double seconds_since_epoch(std::chrono::system_clock::time_point wall) {
  const auto since = wall.time_since_epoch();
  if (since.count() < 0) return 0.0;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
}

ThreadScheduler::ThreadScheduler(std::shared_ptr<State> state, std::shared_ptr<SchedulerClock> clock,
                                 std::optional<std::thread> worker)
    : state_(std::move(state)), clock_(std::move(clock)), worker_(std::move(worker)) {}

ThreadScheduler::~ThreadScheduler() {
  stop_notify_scheduler();
}

double ThreadScheduler::current_time_seconds() {
  return seconds_since_epoch(clock_->wall_now());
}

CancelToken ThreadScheduler::schedule_job(double delay_seconds, std::move_only_function<void()> job) {
  CancelToken token = create_cancel_token();
  if (std::isnan(delay_seconds) || delay_seconds < 0) delay_seconds = 0;
  if (!(delay_seconds < 18446744073709551616.0)) fatal("notify scheduler delay out of range");
  // Delays beyond what the steady clock can represent (centuries) wait forever.
  const auto now = clock_->steady_now();
  const double max_wait = std::chrono::duration<double>(SchedulerClock::TimePoint::max() - now).count();
  const SchedulerClock::TimePoint deadline =
      delay_seconds >= max_wait ? SchedulerClock::TimePoint::max()
                                : now + std::chrono::duration_cast<SchedulerClock::TimePoint::duration>(
                                            std::chrono::duration<double>(delay_seconds));

  auto lock = state_->lock();
  if (state_->shutdown) {
    lock.unlock();
    return token;  // the job is released unrun when it goes out of scope
  }
  const int exceptions = std::uncaught_exceptions();
  struct PoisonOnUnwind {
    State& state;
    int exceptions;
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > exceptions) state.poisoned = true;
    }
  } poison_guard{*state_, exceptions};
  state_->heap.push_back(ScheduledJob{std::move(job), state_->next_sequence++, token, deadline});
  std::push_heap(state_->heap.begin(), state_->heap.end(), runs_later);
  state_->wake.notify_all();
  return token;
}

void ThreadScheduler::stop_notify_scheduler() {
  std::vector<ScheduledJob> pending;  // released unrun, outside the lock
  {
    auto lock = state_->lock();
    state_->shutdown = true;
    pending.swap(state_->heap);
    state_->wake.notify_all();
  }
  std::optional<std::thread> worker;
  {
    std::lock_guard guard(worker_mutex_);
    worker.swap(worker_);
  }
  if (!worker) return;
  if (worker->get_id() == std::this_thread::get_id()) {
    worker->detach();  // a job released the last reference; the worker ends after it returns
  } else {
    worker->join();
  }
}

std::shared_ptr<ThreadScheduler> start_notify_scheduler(std::shared_ptr<SchedulerClock> clock) {
  if (!clock) clock = system_scheduler_clock();
  auto state = std::make_shared<ThreadScheduler::State>();
  std::optional<std::thread> worker;
  try {
    worker.emplace(run_notify_scheduler, state, clock);
  } catch (const std::system_error&) {
    // No worker: jobs are accepted and never run.
  }
  return std::make_shared<ThreadScheduler>(std::move(state), std::move(clock), std::move(worker));
}

}  // namespace tarnix::platform
