/*
 * Decodes command names and routes each call either to the framework's own handling or to the
 * program's dispatcher. Names starting with "plugin:" must pass the access table before their
 * arguments are parsed, and they are not offered to the dispatcher even when unknown. Other names
 * go straight to the dispatcher, whose false result becomes a 404.
 */
#include "framework/api/router.hpp"

#include "core/json/reader.hpp"

namespace tarnix::framework {

// Drops one leading slash, then turns each escape into a byte, so "/a%7Cb" gives "a|b". A broken
// escape or an empty name gives nullopt.
std::optional<std::string> decode_command_name(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Both digits must lie inside the text: a trailing "%4" is refused here, before path[i + 2] is
    // read.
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
    // Together with the loop's own step this passes the whole escape, so decoded text is not
    // decoded again: "%2541" gives "%41".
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

// Both members are required, and a handler that if_u64 does not yield fails the whole read.
std::optional<ListenArgs> read_listen_args(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* event = value->find("event");
  const json::Value* handler = value->find("handler");
  if (!event || !event->is_string() || !handler) return std::nullopt;
  ListenArgs args;
  args.event = *event->if_string();
  if (const auto* u = handler->if_u64()) {
    args.handler = *u;
  } else {
    return std::nullopt;
  }
  return args;
}

std::optional<std::string> read_url_arg(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* url = value->find("url");
  if (!url || !url->is_string()) return std::nullopt;
  return *url->if_string();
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
    // The listen reply is the handler id itself as JSON: handler 7 answers 7.
    return responder.json(call.name == "plugin:event|listen" ? std::to_string(args->handler) : "null");
  }
  if (call.name == "plugin:opener|open_url" && hooks.opener_plugin) {
    auto url = read_url_arg(call.args);
    if (!url) return responder.error("invalid arguments for command " + call.name);
    // One matching pattern is enough; an empty scope list refuses the URL.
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
  // An unset dispatcher is treated like one that does not know the name.
  if (!dispatcher || !dispatcher(invocation)) {
    invocation.responder.error("command " + invocation.name + " not found", 404);
  }
}

}  // namespace tarnix::framework
