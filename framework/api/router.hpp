#pragma once
// The command road shared by every implementation: a page's call is either one
// of the framework's own commands ("plugin:<plugin>|<command>", checked against
// the context's access table) or goes to the program's dispatcher.

#include <optional>
#include <string>
#include <string_view>

#include "framework/api/app.hpp"
#include "framework/api/listener_registry.hpp"
#include "framework/api/page_bridge.hpp"

namespace tarnix::framework {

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
