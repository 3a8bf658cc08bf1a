#pragma once
// Doubles for the relay client's unit tests: a scheduler whose clock moves
// only when the test says so and whose jobs run on the test's thread, and a
// connector whose sockets the test opens, feeds and closes by hand.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/services.hpp"

namespace tarnix::platform::testing {

class ManualScheduler final : public NotifyScheduler {
 public:
  double current_time_seconds() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  CancelToken schedule_job(double delay_seconds, std::move_only_function<void()> job) override {
    std::lock_guard lock(mutex_);
    CancelToken token = create_cancel_token();
    const double delay = delay_seconds > 0 ? delay_seconds : 0;
    jobs_.push_back(Job{now_ + delay, next_sequence_++, token, std::move(job)});
    delays_.push_back(delay_seconds);
    return token;
  }

  // Moves the clock forward, running every job that comes due on the way, in
  // deadline order, each with the clock at its deadline.
  void advance(double seconds) {
    const double target = current_time_seconds() + seconds;
    for (;;) {
      Job job;
      {
        std::lock_guard lock(mutex_);
        auto due = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) {
          return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
        });
        if (due == jobs_.end() || due->deadline > target + 1e-6) {
          now_ = target;
          return;
        }
        job = std::move(*due);
        jobs_.erase(due);
        now_ = std::max(now_, job.deadline);
      }
      if (!is_cancel_token_set(job.token)) job.run();
    }
  }

  void set_time(double seconds) {
    std::lock_guard lock(mutex_);
    now_ = seconds;
  }

  // Delays of every schedule_job call so far, in order; cleared by take.
  std::vector<double> take_delays() {
    std::lock_guard lock(mutex_);
    return std::exchange(delays_, {});
  }

  // Jobs not yet run and not cancelled.
  std::size_t live_jobs() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const Job& j) { return !is_cancel_token_set(j.token); }));
  }

 private:
  struct Job {
    double deadline = 0;
    std::uint64_t sequence = 0;
    CancelToken token;
    std::move_only_function<void()> run;
  };
  std::mutex mutex_;
  double now_ = 1'000'000.0;
  std::uint64_t next_sequence_ = 0;
  std::vector<Job> jobs_;
  std::vector<double> delays_;
};

class ScriptedSocket final : public NotifySocket {
 public:
  ScriptedSocket(std::string url, SocketCallbacks callbacks)
      : url(std::move(url)), callbacks(std::move(callbacks)) {}
  void send_socket_text(std::string_view text) override {
    std::lock_guard lock(mutex);
    if (!closed) sent.emplace_back(text);
  }
  void close_socket() override {
    std::lock_guard lock(mutex);
    closed = true;
  }

  // What the transport would report.
  void open() { callbacks.on_open(); }
  void message(std::string text) { callbacks.on_message(std::move(text)); }
  void fail() { callbacks.on_close(); }

  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }
  std::vector<std::string> sent_texts() {
    std::lock_guard lock(mutex);
    return sent;
  }

  const std::string url;
  const SocketCallbacks callbacks;

 private:
  std::mutex mutex;
  bool closed = false;
  std::vector<std::string> sent;
};

class ScriptedConnector final : public SocketConnector {
 public:
  std::shared_ptr<NotifySocket> connect_socket(std::string_view url, SocketCallbacks callbacks) override {
    auto socket = std::make_shared<ScriptedSocket>(std::string(url), std::move(callbacks));
    std::lock_guard lock(mutex_);
    sockets_.push_back(socket);
    return socket;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return sockets_.size();
  }
  std::shared_ptr<ScriptedSocket> socket(std::size_t index) {
    std::lock_guard lock(mutex_);
    return sockets_.at(index);
  }
  std::shared_ptr<ScriptedSocket> last() {
    std::lock_guard lock(mutex_);
    return sockets_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<ScriptedSocket>> sockets_;
};

}  // namespace tarnix::platform::testing
