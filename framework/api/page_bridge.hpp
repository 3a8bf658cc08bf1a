#pragma once
// The scripts the native side hands to a page: the page interface injected at
// document start (page_bridge.js) and the delivery of one event. Every value
// reaches a script as a JSON literal, never as spliced text.

#include <optional>
#include <string>
#include <string_view>

namespace tarnix::framework {

// Re-serialises a JSON text so that only a JSON value can reach a page script.
// Nullopt when the text is not JSON.
std::optional<std::string> json_literal(std::string_view json);
// A JSON string literal for a text.
std::string json_string(std::string_view text);

// The script that hands one event to the page's listeners.
std::optional<std::string> event_delivery_script(std::string_view event, std::string_view payload_json);

// True when the text is one JSON value.
bool is_json(std::string_view text);

// The script that tells the page a large event's payload waits behind a
// one-time token; the page fetches it and hands it to the same listeners.
std::optional<std::string> event_token_script(std::string_view event, std::string_view token);

// The page interface injected at document start: window.__TARNIX__ with
// invoke, listen, unlisten, mediaBase and platform. With a channel key the
// interface reads large event payloads through the native side's script
// message channel, naming itself by that key; without one (or without the
// channel) it fetches them over the ipc: scheme.
std::string page_bridge_script(const std::optional<std::string>& media_base,
                               std::string_view channel_key = {});

}  // namespace tarnix::framework
