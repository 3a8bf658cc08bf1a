/*
 * Builds the script text that connects a page to the framework: the bridge script with its two
 * values filled in, and the calls that deliver an event to it. Event names must pass
 * is_valid_event_name, and payloads are parsed and written out afresh, so malformed input yields
 * nullopt instead of a broken script. An event carries either its payload in the script or,
 * through event_token_script, a token string in its place.
 */
#include "framework/api/page_bridge.hpp"

#include "core/json/node.hpp"
#include "core/json/number_format.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "framework/api/listener_registry.hpp"

namespace tarnix::framework {

namespace detail {
// page_bridge.js, compiled in at build time.
extern const std::string_view page_bridge_js;
}  // namespace detail

namespace {

// Writes a checked document compactly, members in the order they were written.
void append_compact(std::string& out, json::Node node) {
  // Arrays and objects recurse, so call depth follows the document's nesting. Integers have
  // branches of their own and are not rounded through a double, which could not hold
  // 9007199254740993 exactly.
  switch (node.kind()) {
    case json::Kind::null: json::append_null(out); return;
    case json::Kind::boolean: json::append_bool(out, node.boolean()); return;
    case json::Kind::uint64: json::append_u64(out, node.u64()); return;
    case json::Kind::int64: json::append_i64(out, node.i64()); return;
    case json::Kind::float64: json::append_double(out, node.f64()); return;
    case json::Kind::string: json::append_string(out, node.string()); return;
    case json::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (json::Node element : node.elements()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      return;
    }
    case json::Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const json::Member& member : node.members()) {
        if (!first) out.push_back(',');
        first = false;
        json::append_string(out, member.key);
        out.push_back(':');
        append_compact(out, member.value);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::optional<std::string> json_literal(std::string_view json) {
  // Only text that parses gets any further, and writing it from the tree drops the spacing: { "a"
  // : [1, 2] } comes out as {"a":[1,2]}.
  auto document = json::parse_raw(json);
  if (!document) return std::nullopt;
  std::string out;
  out.reserve(json.size());
  append_compact(out, document->root());
  return out;
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::optional<std::string> event_delivery_script(std::string_view event, std::string_view payload_json) {
  if (!is_valid_event_name(event)) return std::nullopt;
  auto payload = json_literal(payload_json);
  if (!payload) return std::nullopt;
  // The "&&" makes the script do nothing in a page without the bridge, where a plain call would
  // throw. Event "saved" with payload [1, 2] ends in __deliver("saved", [1,2]);
  return "window.__TARNIX__ && window.__TARNIX__.__deliver(" + json_string(event) + ", " + *payload + ");";
}

bool is_json(std::string_view text) {
  return json::check_json(text);
}

std::optional<std::string> event_token_script(std::string_view event, std::string_view token) {
  if (!is_valid_event_name(event)) return std::nullopt;
  // Unlike a payload, the token is not parsed as JSON; it goes in as a quoted string whatever it
  // holds.
  return "window.__TARNIX__ && window.__TARNIX__.__deliverToken(" + json_string(event) + ", " + json_string(token) +
         ");";
}

std::string page_bridge_script(const std::optional<std::string>& media_base, std::string_view channel_key) {
  static constexpr std::string_view kMediaBase = "__TARNIX_MEDIA_BASE__";
  static constexpr std::string_view kChannelKey = "__TARNIX_CHANNEL_KEY__";
  std::string script(detail::page_bridge_js);
  // Each placeholder appears once after the file's header comment.
  std::size_t at = script.find(kChannelKey, script.find("const CHANNEL_KEY ="));
  script.replace(at, kChannelKey.size(), channel_key.empty() ? "null" : json_string(channel_key));
  at = script.find(kMediaBase, script.find("mediaBase:"));
  // json_string brings its own quotes, while a missing base becomes the bare word null, so the
  // page can tell the two apart.
  script.replace(at, kMediaBase.size(), media_base ? json_string(*media_base) : "null");
  return script;
}

}  // namespace tarnix::framework
