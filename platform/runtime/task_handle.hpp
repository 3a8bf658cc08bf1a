#pragma once
// The handle of one spawned task. Aborting it cancels the task at its next
// wait; dropping it leaves the task running (detached). It records the
// runtime that runs the task.
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnix::platform {

class Runtime;

struct TaskState {
  explicit TaskState(boost::asio::strand<boost::asio::io_context::executor_type> s) : strand(std::move(s)) {}
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::cancellation_signal cancel;  // emitted on the strand only
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
};

class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(std::shared_ptr<TaskState> state, std::weak_ptr<Runtime> runtime)
      : state_(std::move(state)), runtime_(std::move(runtime)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  ~TaskHandle() = default;  // detaches

  bool valid() const { return state_ != nullptr; }
  // Asks the task to stop; it ends at its current or next wait.
  void abort();
  bool finished() const;
  // Blocks until the task has ended. Never call it on a thread of the task's runtime.
  void wait() const;
  // The runtime the task was spawned on (null once it is gone). The handle
  // keeps only a weak reference, so a handle never keeps a runtime alive.
  std::shared_ptr<Runtime> runtime() const { return runtime_.lock(); }

 private:
  std::shared_ptr<TaskState> state_;
  std::weak_ptr<Runtime> runtime_;
};

}  // namespace tarnix::platform
