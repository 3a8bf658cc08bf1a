#pragma once
// Golden-vector checks the smoke test ends with: small synchronous checks that
// call a component with fixed inputs and compare the answer with a known one.
// Each gives success or the text of its first failure. The components are
// reached through GoldenParts, so a test can swap one for a broken one.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/pairing/pairing_text.hpp"
#include "core/records/notebook_state.hpp"
#include "core/relay/relay_setting.hpp"
#include "core/url/url_reader.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/recovery.hpp"
#include "core/vault/vault_key.hpp"
#include "platform/base/date_locale.hpp"

namespace tarnix::desktop {

using CheckResult = std::expected<void, std::string>;

struct GoldenParts {
  // Pairing.
  std::function<SecureString()> generate_pin;
  std::function<SecureString(std::string_view)> format_pin;
  std::function<std::expected<std::optional<std::string>, CoreError>(std::span<const std::uint8_t>)>
      decode_qr;
  // Relay.
  std::function<std::string(const VaultKey&, const json::VaultId&)> room_id;
  std::function<RelaySetting(std::optional<std::string_view>, const RelayEndpoints&)> relay_setting;
  // Links and the sanitizer.
  std::function<bool(const url::ParsedUrl&)> is_app_host;
  std::function<bool(const url::ParsedUrl&)> is_web_link;
  std::function<std::string(std::string_view)> sanitize;
  // Recovery.
  std::function<std::expected<RecoveryMaterial, CoreError>(std::string_view)> parse_recovery;
  // Locale: the machine's own date settings.
  std::function<platform::DateLocaleConfig()> machine_date_locale;
};

// The real components.
GoldenParts real_golden_parts();

// The relay endpoint the relay check gives its setting reader: this build has
// no built-in relay, so the check names one of its own.
inline constexpr std::string_view kGoldenRelayEndpoint = "wss://relay.golden.test";

CheckResult check_pairing_vectors(const GoldenParts& parts);
CheckResult check_locale_vectors(const GoldenParts& parts);
CheckResult check_relay_vectors(const GoldenParts& parts);
// `media_base`: the run's loopback media URL, which must not count as the app's origin.
CheckResult check_sanitizer_vectors(const GoldenParts& parts, std::optional<std::string> media_base);
CheckResult check_recovery_vectors(const GoldenParts& parts, const NotebookVault& vault);

// Reads a vault file into its notebook; the plaintext is zeroed when released.
std::expected<NotebookState, std::string> load_test_vault_state(const std::filesystem::path& path,
                                                                const VaultKey& key);

// "DateLocaleConfig { locale: "en-US", hour_cycle: Some("h23"), ... }".
std::string debug_date_locale(const platform::DateLocaleConfig& config);

}  // namespace tarnix::desktop
