#pragma once
// The user's relay choice, stored in the bucket settings' "notifyUrl":
// absent = the built-in relay, "off" = instant sync off, else a relay URL.
//
// No public relay is operated by this project: the built-in endpoints are
// build settings and empty by default. With no default endpoint the built-in
// choice resolves to no relay, and the settings ask for a relay URL.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/vault/core_error.hpp"

namespace tarnix {

enum class RelaySettingKind : std::uint8_t { Default, Off, Custom, Invalid };

struct RelaySetting {
  RelaySettingKind kind = RelaySettingKind::Default;
  std::string url;  // Custom only: the normalised URL
};

// The two built-in endpoints, none when not set.
struct RelayEndpoints {
  std::optional<std::string_view> default_endpoint;
  std::optional<std::string_view> legacy_endpoint;
};

// The build's endpoints (the functions below use them unless given others).
RelayEndpoints built_in_relay_endpoints();

// Trim, drop trailing "/", then: a URL with a host, no user information,
// query or fragment; "wss" with any host, "ws" only to localhost or
// 127.0.0.1. The result is the normalised URL text.
std::optional<std::string> validate_relay_url(std::string_view text);

RelaySetting parse_relay_setting(std::optional<std::string_view> stored,
                                 const RelayEndpoints& endpoints = built_in_relay_endpoints());

// The relay base URL to use; none for Off, Invalid, or Default in a build
// without a default endpoint.
std::optional<std::string> resolve_relay_url(std::optional<std::string_view> stored,
                                             const RelayEndpoints& endpoints = built_in_relay_endpoints());

// True when the stored choice is the built-in relay and this build has none:
// instant sync then needs a relay URL from the user.
bool relay_url_needed(std::optional<std::string_view> stored,
                      const RelayEndpoints& endpoints = built_in_relay_endpoints());

// The value to store: none (built-in), "off", or the normalised URL;
// InvalidRelayUrl when the field holds no acceptable relay URL.
std::expected<std::optional<std::string>, CoreError> encode_relay_setting(
    bool instant_sync_on, std::string_view url_field,
    const RelayEndpoints& endpoints = built_in_relay_endpoints());

}  // namespace tarnix
