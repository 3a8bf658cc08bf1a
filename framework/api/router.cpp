#include "framework/api/router.hpp"

#include <boost/json.hpp>

namespace tarnix::framework {

void ListenerRegistry::listen(const std::string& label, std::uint64_t id, std::string event) {
  std::lock_guard lock(mutex_);
  listeners_[label][id] = std::move(event);
}

void ListenerRegistry::unlisten(const std::string& label, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(label);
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

std::optional<std::string> json_literal(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(json, ec);
  if (ec) return std::nullopt;
  return boost::json::serialize(value);
}

std::string json_string(std::string_view text) {
  return boost::json::serialize(boost::json::string(text));
}

std::optional<std::string> event_delivery_script(std::string_view event, std::string_view payload_json) {
  if (!is_valid_event_name(event)) return std::nullopt;
  auto payload = json_literal(payload_json);
  if (!payload) return std::nullopt;
  return "window.__TARNIX__ && window.__TARNIX__.__deliver(" + json_string(event) + ", " + *payload + ");";
}

std::string page_bridge_script(const std::optional<std::string>& media_base) {
  std::string base = media_base ? json_string(*media_base) : "null";
  return R"JS((() => {
  if (window.__TARNIX__) return;
  const listeners = new Map();
  let nextListener = 1;
  const invoke = async (name, args) => {
    const response = await fetch('ipc://localhost/' + encodeURIComponent(String(name)), {
      method: 'POST',
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const type = response.headers.get('Content-Type') || '';
    if (!response.ok) throw await response.text();
    if (type.startsWith('application/json')) return response.json();
    return new Uint8Array(await response.arrayBuffer());
  };
  const unlisten = async (event, id) => {
    listeners.delete(id);
    await invoke('plugin:event|unlisten', { event: String(event), handler: id });
  };
  const listen = async (event, handler) => {
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    try {
      await invoke('plugin:event|listen', { event: String(event), handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return () => unlisten(event, id);
  };
  const deliver = (event, payload) => {
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, id, payload }); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__TARNIX__', {
    value: Object.freeze({ invoke, listen, unlisten, mediaBase: )JS" +
         base + R"JS(, platform: 'linux', __deliver: deliver }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

std::optional<std::string> decode_command_name(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    auto hex = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    int hi = hex(path[i + 1]);
    int lo = hex(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

struct ListenArgs {
  std::string event;
  std::uint64_t handler = 0;
};

std::optional<ListenArgs> read_listen_args(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(json, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto& object = value.get_object();
  const auto* event = object.if_contains("event");
  const auto* handler = object.if_contains("handler");
  if (!event || !event->is_string() || !handler) return std::nullopt;
  ListenArgs args;
  args.event = std::string(event->get_string());
  if (handler->is_uint64()) {
    args.handler = handler->get_uint64();
  } else if (handler->is_int64() && handler->get_int64() >= 0) {
    args.handler = static_cast<std::uint64_t>(handler->get_int64());
  } else {
    return std::nullopt;
  }
  return args;
}

std::optional<std::string> read_url_arg(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(json, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto* url = value.get_object().if_contains("url");
  if (!url || !url->is_string()) return std::nullopt;
  return std::string(url->get_string());
}

void run_framework_command(const RouterHooks& hooks, Invocation& call) {
  const auto& responder = call.responder;
  if (call.name == "plugin:event|listen" || call.name == "plugin:event|unlisten") {
    auto args = read_listen_args(call.args);
    if (!args) return responder.error("invalid arguments for command " + call.name);
    if (!is_valid_event_name(args->event)) return responder.error("invalid event name");
    if (hooks.listeners) {
      if (call.name == "plugin:event|listen") {
        hooks.listeners->listen(call.label, args->handler, args->event);
      } else {
        hooks.listeners->unlisten(call.label, args->handler);
      }
    }
    return responder.json(call.name == "plugin:event|listen" ? std::to_string(args->handler) : "null");
  }
  if (call.name == "plugin:opener|open_url" && hooks.opener_plugin) {
    auto url = read_url_arg(call.args);
    if (!url) return responder.error("invalid arguments for command " + call.name);
    bool in_scope = false;
    for (const auto& pattern : call.app->context().opener_scope) {
      in_scope = in_scope || url_matches_scope(*url, pattern);
    }
    if (!in_scope) return responder.error("Not allowed to open url " + *url, 403);
    auto opened = call.app->open_url(*url);
    if (!opened) return responder.error(opened.error().message, 500);
    return responder.json("null");
  }
  responder.error("command " + call.name + " not found", 404);
}

}  // namespace

void route_command(const CommandDispatcher& dispatcher, const RouterHooks& hooks, Invocation invocation) {
  if (invocation.name.starts_with("plugin:")) {
    if (!invocation.app->context().allows(invocation.name, invocation.label)) {
      invocation.responder.error(invocation.name + " not allowed on window \"" + invocation.label + "\"",
                                 403);
      return;
    }
    run_framework_command(hooks, invocation);
    return;
  }
  if (!dispatcher || !dispatcher(invocation)) {
    invocation.responder.error("command " + invocation.name + " not found", 404);
  }
}

}  // namespace tarnix::framework
