#include "framework/api/page_bridge.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "framework/api/listener_registry.hpp"

namespace tarnix::framework {

namespace detail {
// page_bridge.js, compiled in at build time.
extern const std::string_view page_bridge_js;
}  // namespace detail

std::optional<std::string> json_literal(std::string_view json) {
  auto value = json::parse_value(json);
  if (!value) return std::nullopt;
  std::string out;
  json::append_value(out, *value);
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
  return "window.__TARNIX__ && window.__TARNIX__.__deliver(" + json_string(event) + ", " + *payload + ");";
}

std::string page_bridge_script(const std::optional<std::string>& media_base) {
  static constexpr std::string_view kMediaBase = "__TARNIX_MEDIA_BASE__";
  std::string script(detail::page_bridge_js);
  // The token appears once, after the file's header comment.
  const std::size_t at = script.find(kMediaBase, script.find("mediaBase:"));
  script.replace(at, kMediaBase.size(), media_base ? json_string(*media_base) : "null");
  return script;
}

}  // namespace tarnix::framework
