#pragma once
// The async runtime: an io_context run by a few named worker threads. Tasks
// are coroutines; each runs on a strand of its own, so a task never runs on
// two threads at once. A worker thread knows its runtime ("current"), so work
// started from inside a task stays on that task's runtime.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/task_handle.hpp"

namespace tarnix::platform {

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  // Starts `threads` workers named "<name>-<n>".
  static std::shared_ptr<Runtime> start(std::string name, std::size_t threads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // The runtime whose worker runs the calling thread, or null.
  static std::shared_ptr<Runtime> current();

  // Spawns the task. An exception that leaves it ends it quietly (an abort
  // arrives as one). After shutdown began, the task is dropped unstarted and
  // the handle reads as finished.
  TaskHandle spawn(boost::asio::awaitable<void> task);

  // Waits until every task has ended on its own.
  void drain();
  // Aborts every task, waits for them to end and stops the workers. Idempotent;
  // must not be called from one of this runtime's workers.
  void shutdown();

  std::size_t live_tasks();
  boost::asio::io_context& io_context() { return io_; }

 private:
  explicit Runtime(std::string name);
  void task_ended(std::uint64_t id);

  std::string name_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable tasks_cv_;
  std::map<std::uint64_t, std::weak_ptr<TaskState>> tasks_;
  std::uint64_t next_task_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace tarnix::platform
