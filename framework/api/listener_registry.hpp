#pragma once
// Which events each window's page listens to, and what an event name may be.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tarnix::framework {

// Which events each window's page listens to, by listener id.
class ListenerRegistry {
 public:
  void listen(const std::string& label, std::uint64_t id, std::string event);
  void unlisten(const std::string& label, std::uint64_t id);
  bool has_listener(std::string_view label, std::string_view event) const;
  void clear(std::string_view label);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> listeners_;
};

// Event names: letters, digits, "-", "/", ":" and "_", not empty.
bool is_valid_event_name(std::string_view name);

}  // namespace tarnix::framework
