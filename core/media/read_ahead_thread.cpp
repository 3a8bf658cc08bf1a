#include "core/media/read_ahead_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnix {
namespace {

class ReadAheadThread {
 public:
  bool start(std::function<void()> job, std::function<void()> finished) {
    std::lock_guard lock(mutex_);
    if (busy_) return false;
    if (!started_) {
      try {
        // Never joined: the thread lives as long as the program and waits idle.
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        return false;  // no thread to be had: callers read in turn
      }
      started_ = true;
    }
    job_ = std::move(job);
    finished_ = std::move(finished);
    busy_ = true;
    wake_.notify_one();
    return true;
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job, finished;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return job_ != nullptr; });
        job = std::exchange(job_, nullptr);
        finished = std::exchange(finished_, nullptr);
      }
      job();
      job = nullptr;
      {
        std::lock_guard lock(mutex_);
        busy_ = false;
      }
      finished();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> job_, finished_;
  bool busy_ = false;
  bool started_ = false;
};

// Never destroyed: its thread may still be waiting during the program's exit.
ReadAheadThread& read_ahead_thread() {
  static ReadAheadThread* thread = new ReadAheadThread;
  return *thread;
}

}  // namespace

bool start_read_ahead(std::function<void()> job, std::function<void()> finished) {
  return read_ahead_thread().start(std::move(job), std::move(finished));
}

}  // namespace tarnix
