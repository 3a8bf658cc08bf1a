/*
 * Records which events each window's page listens to, as a map from window label to listener ids
 * and their event names. One mutex guards the map in every method, so calls may come from
 * different threads. Names are stored as given: listen does not run is_valid_event_name.
 */
#include "framework/api/listener_registry.hpp"

namespace tarnix::framework {

void ListenerRegistry::listen(const std::string& label, std::uint64_t id, std::string event) {
  std::lock_guard lock(mutex_);
  // Creates the window's entry on first use; a repeated id replaces the earlier event name.
  listeners_[label][id] = std::move(event);
}

void ListenerRegistry::unlisten(const std::string& label, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(label);
  // An unknown label or id is ignored, and the window's entry stays even when its last listener
  // goes.
  if (it != listeners_.end()) it->second.erase(id);
}

bool ListenerRegistry::has_listener(std::string_view label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(label);
  if (it == listeners_.end()) return false;
  for (const auto& [id, name] : it->second) {
    if (name == event) return true;
  }
  return false;
}

void ListenerRegistry::clear(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(label);
  if (it != listeners_.end()) listeners_.erase(it);
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tarnix::framework
