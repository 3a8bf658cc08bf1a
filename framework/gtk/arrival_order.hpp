#pragma once
// Hands page commands on in the order their requests arrived. Their bodies
// are read by workers and can finish in any order, so without this two quick
// saves of one note could reach the program swapped and the older be kept.
// UI thread only.

#include <cstdint>
#include <functional>
#include <map>

namespace tarnix::framework::gtk {

class ArrivalOrder {
 public:
  // Taken when a request arrives.
  std::uint64_t take_ticket() { return next_ticket_++; }

  // Runs `run` once every request with an earlier ticket has run.
  void arrive(std::uint64_t ticket, std::function<void()> run) {
    waiting_.emplace(ticket, std::move(run));
    drain();
  }

  // A run that hands its request on later (a body joined by a worker) holds
  // the later ones until it calls release().
  void hold() { held_ = true; }
  void release() {
    held_ = false;
    drain();
  }

 private:
  void drain() {
    while (!held_ && !waiting_.empty() && waiting_.begin()->first == next_run_) {
      std::function<void()> run = std::move(waiting_.begin()->second);
      waiting_.erase(waiting_.begin());
      ++next_run_;
      run();
    }
  }

  std::uint64_t next_ticket_ = 0;
  std::uint64_t next_run_ = 0;
  bool held_ = false;
  std::map<std::uint64_t, std::function<void()>> waiting_;
};

}  // namespace tarnix::framework::gtk
