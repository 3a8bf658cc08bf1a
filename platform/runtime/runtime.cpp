/*
 * Tasks are spawned onto strands of one io_context, and the runtime keeps a table of the live
 * ones. A task's completion handler marks its shared state as ended and then removes it from the
 * table, which is what drain() waits on. Shutdown refuses new tasks, cancels the live ones, drains
 * the table and only then lets the workers leave their loops and joins them.
 */
#include "platform/runtime/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <exception>

#include "core/util/fatal.hpp"
#include "platform/base/thread_name.hpp"

namespace tarnix::platform {

namespace asio = boost::asio;

namespace {
thread_local Runtime* t_current = nullptr;

asio::awaitable<void> run_guarded(asio::awaitable<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    // An abort, or a fault of the task: either way the task has ended.
  }
}

void mark_ended(TaskState& state) {
  {
    std::lock_guard guard(state.mutex);
    state.ended = true;
  }
  state.ended_cv.notify_all();
}
}  // namespace

void TaskHandle::abort() {
  if (!state_) return;
  // The signal is not thread-safe and the task uses it on its strand, so the emit is posted there;
  // the captured state keeps the signal alive until then.
  asio::post(state_->strand, [state = state_] { state->cancel.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard guard(state_->mutex);
  return state_->ended;
}

void TaskHandle::wait() const {
  // An empty handle counts as finished, so there is nothing to wait for.
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->ended_cv.wait(lock, [&] { return state_->ended; });
}

Runtime::Runtime(std::string name) : name_(std::move(name)) {}

std::shared_ptr<Runtime> Runtime::start(std::string name, std::size_t threads) {
  std::shared_ptr<Runtime> runtime(new Runtime(std::move(name)));
  // The work guard keeps run() from returning while no task exists, which would end the workers
  // early.
  runtime->work_.emplace(runtime->io_.get_executor());
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    // A shared pointer held by the worker would keep the runtime alive for as long as the thread
    // runs, so its destructor would never start.
    Runtime* raw = runtime.get();
    std::string thread_name = raw->name_ + "-" + std::to_string(i + 1);
    raw->workers_.emplace_back([raw, thread_name] {
      set_current_thread_name(thread_name);
      t_current = raw;
      raw->io_.run();
      t_current = nullptr;
    });
  }
  return runtime;
}

Runtime::~Runtime() {
  shutdown();
}

std::shared_ptr<Runtime> Runtime::current() {
  return t_current == nullptr ? nullptr : t_current->shared_from_this();
}

TaskHandle Runtime::spawn(asio::awaitable<void> task) {
  auto state = std::make_shared<TaskState>(asio::make_strand(io_));
  std::uint64_t id = 0;
  {
    std::lock_guard guard(mutex_);
    if (stopping_) {
      mark_ended(*state);
      return TaskHandle(state, weak_from_this());
    }
    id = ++next_task_;
    // The table holds the state weakly; the completion handler below owns it while the task lives.
    tasks_.emplace(id, state);
  }
  // Only a plain pointer goes into the task: the runtime outlives its tasks
  // (shutdown waits for them), and no worker may drop its last reference.
  Runtime* self = this;
  asio::co_spawn(state->strand, run_guarded(std::move(task)),
                 asio::bind_cancellation_slot(state->cancel.slot(), [state, self, id](std::exception_ptr) {
                   // The state is marked before the table entry goes, so once drain() returns,
                   // handles of the drained tasks already read as finished.
                   mark_ended(*state);
                   self->task_ended(id);
                 }));
  return TaskHandle(state, weak_from_this());
}

void Runtime::task_ended(std::uint64_t id) {
  {
    std::lock_guard guard(mutex_);
    tasks_.erase(id);
  }
  tasks_cv_.notify_all();
}

std::size_t Runtime::live_tasks() {
  std::lock_guard guard(mutex_);
  return tasks_.size();
}

void Runtime::drain() {
  std::unique_lock lock(mutex_);
  tasks_cv_.wait(lock, [&] { return tasks_.empty(); });
}

void Runtime::shutdown() {
  std::vector<std::shared_ptr<TaskState>> live;
  {
    std::lock_guard guard(mutex_);
    if (stopped_) return;
    if (t_current == this) fatal("runtime shut down from its own worker");
    // Set under the same lock as the listing below: a concurrent spawn is either listed and
    // cancelled or sees the flag and is refused.
    stopping_ = true;
    for (auto& [id, weak] : tasks_) {
      if (auto state = weak.lock()) live.push_back(std::move(state));
    }
  }
  for (auto& state : live) {
    asio::post(state->strand, [state] { state->cancel.emit(asio::cancellation_type::terminal); });
  }
  live.clear();
  drain();
  {
    std::lock_guard guard(mutex_);
    stopped_ = true;
  }
  // Without the guard run() returns once its remaining handlers are done, so the joins can finish.
  work_.reset();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

}  // namespace tarnix::platform
