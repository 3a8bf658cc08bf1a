#pragma once
// The command road shared by every implementation: a page's call is either one
// of the framework's own commands ("plugin:<plugin>|<command>", checked against
// the context's access table) or goes to the program's dispatcher.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/api/app.hpp"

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

// Re-serialises a JSON text so that only a JSON value can reach a page script.
// Nullopt when the text is not JSON.
std::optional<std::string> json_literal(std::string_view json);
// A JSON string literal for a text.
std::string json_string(std::string_view text);

// The script that hands one event to the page's listeners.
std::optional<std::string> event_delivery_script(std::string_view event, std::string_view payload_json);

// The page interface injected at document start: window.__TARNIX__ with
// invoke, listen, unlisten, mediaBase and platform.
std::string page_bridge_script(const std::optional<std::string>& media_base);

// Decodes %XX escapes of a command name taken from an ipc: URL path.
std::optional<std::string> decode_command_name(std::string_view path);

struct RouterHooks {
  ListenerRegistry* listeners = nullptr;
  bool opener_plugin = false;
};

// Routes one call. Unknown names and framework commands without a grant are
// answered here; everything else goes to the dispatcher.
void route_command(const CommandDispatcher& dispatcher, const RouterHooks& hooks, Invocation invocation);

}  // namespace tarnix::framework
