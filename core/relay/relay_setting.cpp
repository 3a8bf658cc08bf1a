/*
 * Interprets the stored relay choice and produces the value to store for a new one.
 * parse_relay_setting sorts the stored text into default, off, custom or invalid, and the
 * resolving functions act on that kind. Reading and storing share validate_relay_url and the
 * built-in endpoint check, so both judge a URL by the same rules.
 */
#include "core/relay/relay_setting.hpp"

#include "core/relay/relay_endpoints.hpp"
#include "core/url/url_reader.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

// Folds only A to Z; other bytes, including those of multi-byte characters, must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// White space can take several bytes in UTF-8, so the scan moves on by the length left by
// white_space_at rather than by one.
bool has_inner_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    if (unicode::white_space_at(text, i, length)) return true;
    i += length;
  }
  return false;
}

// Slashes are dropped on both sides, so an endpoint configured with a trailing slash still
// matches. An endpoint that is not set is skipped.
bool is_built_in_endpoint(std::string_view url, const RelayEndpoints& endpoints) {
  const std::string_view text = without_trailing_slashes(url);
  for (const auto endpoint : {endpoints.default_endpoint, endpoints.legacy_endpoint}) {
    if (endpoint && equals_ignoring_ascii_case(text, without_trailing_slashes(*endpoint))) return true;
  }
  return false;
}

// An unset build endpoint is an empty text; turning it into none lets callers test for presence
// alone.
std::optional<std::string_view> configured(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

RelayEndpoints built_in_relay_endpoints() {
  return {configured(kDefaultRelayEndpoint), configured(kLegacyRelayEndpoint)};
}

std::optional<std::string> validate_relay_url(std::string_view text) {
  // White space goes first, since a space after the last slash would hide it. A space before that
  // slash is left at the end and refused by the next check, and a text of slashes alone ends up
  // empty.
  const std::string_view trimmed = without_trailing_slashes(unicode::trim_white_space(text));
  if (trimmed.empty() || has_inner_white_space(trimmed)) return std::nullopt;
  auto url = url::parse_absolute_url(trimmed);
  if (!url || url->host.empty()) return std::nullopt;
  if (!url->userinfo.empty() || url->query || url->fragment) return std::nullopt;
  if (url->scheme == "wss") return url->href();
  // Unencrypted "ws" is limited to these two exact names of the local machine.
  if (url->scheme == "ws" && (url->host == "localhost" || url->host == "127.0.0.1"))
    return url->href();
  return std::nullopt;
}

RelaySetting parse_relay_setting(std::optional<std::string_view> stored, const RelayEndpoints& endpoints) {
  const std::string_view text = unicode::trim_white_space(stored.value_or(std::string_view{}));
  if (text.empty()) return {RelaySettingKind::Default, {}};
  // Must come before the URL check, which would class "off" as invalid. "OFF" counts as well.
  if (equals_ignoring_ascii_case(text, "off")) return {RelaySettingKind::Off, {}};
  auto url = validate_relay_url(text);
  if (!url) return {RelaySettingKind::Invalid, {}};
  // A stored legacy endpoint also becomes Default, so it resolves to the build's default endpoint
  // and not to the legacy one.
  if (is_built_in_endpoint(*url, endpoints)) return {RelaySettingKind::Default, {}};
  return {RelaySettingKind::Custom, std::move(*url)};
}

std::optional<std::string> resolve_relay_url(std::optional<std::string_view> stored,
                                             const RelayEndpoints& endpoints) {
  RelaySetting setting = parse_relay_setting(stored, endpoints);
  switch (setting.kind) {
    case RelaySettingKind::Default: {
      const auto endpoint = endpoints.default_endpoint;
      if (!endpoint) return std::nullopt;
      // Parsed so that the built-in relay comes out in the same serialised form as a custom one;
      // an endpoint that does not parse gives no relay.
      auto url = url::parse_absolute_url(*endpoint);
      if (!url) return std::nullopt;
      return url->href();
    }
    case RelaySettingKind::Custom:
      return std::move(setting.url);
    case RelaySettingKind::Off:
    case RelaySettingKind::Invalid:
      break;
  }
  return std::nullopt;
}

// Off, Invalid and Custom give false even in a build without a default endpoint.
bool relay_url_needed(std::optional<std::string_view> stored, const RelayEndpoints& endpoints) {
  return parse_relay_setting(stored, endpoints).kind == RelaySettingKind::Default &&
         !endpoints.default_endpoint;
}

std::expected<std::optional<std::string>, CoreError> encode_relay_setting(bool instant_sync_on,
                                                                          std::string_view url_field,
                                                                          const RelayEndpoints& endpoints) {
  // With the switch off, the URL field is not looked at, so a bad text there cannot block turning
  // sync off.
  if (!instant_sync_on) return std::optional<std::string>("off");
  // Success with an empty optional means that nothing is to be stored, which is distinct from the
  // error below.
  if (unicode::trim_white_space(url_field).empty()) return std::optional<std::string>();
  auto url = validate_relay_url(url_field);
  if (!url) return std::unexpected(CoreError(CoreErrorKind::InvalidRelayUrl));
  std::string text(without_trailing_slashes(*url));
  // Typing a built-in address stores nothing, so the choice follows whatever default endpoint the
  // build has.
  if (is_built_in_endpoint(text, endpoints)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

}  // namespace tarnix
