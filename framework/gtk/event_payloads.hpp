#pragma once
// Large event payloads waiting for their page. Parsing a multi-megabyte JSON
// literal as script is slow, so a large event reaches the page as a one-time
// token and the page fetches the payload over the ipc: scheme, where
// JSON.parse reads it. A token is good once, and only for the window it was
// made for. Any thread may use the store.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarnix::framework::gtk {

// Payloads larger than this travel by token; smaller ones as script literals.
inline constexpr std::size_t kEventTokenThreshold = 256 * 1024;

class EventPayloads {
 public:
  // Stores a payload for a window and returns its token.
  std::string put(const std::string& label, std::string payload);
  // The payload for this window and token, once; nullopt otherwise (a token of
  // another window stays where it is).
  std::optional<std::string> take(const std::string& label, const std::string& token);
  // Forgets a window's payloads (its page was replaced or the window closed).
  void drop_window(const std::string& label);

  // A page that never fetches cannot pile up payloads: a window keeps this many.
  static constexpr std::size_t kPerWindow = 16;

 private:
  struct Waiting {
    std::string token;
    std::string payload;
  };
  std::mutex mutex_;
  std::map<std::string, std::deque<Waiting>> waiting_;
};

}  // namespace tarnix::framework::gtk
