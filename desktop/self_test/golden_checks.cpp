/*
 * Feeds fixed inputs to the pairing, locale, relay, link, sanitizer and recovery code and turns
 * the first wrong answer into an error text. The checks share no state and can run in any order.
 * What varies comes in through GoldenParts, while sealing, QR rendering and payload opening are
 * called directly. The vault loader at the end serves the steps that read stored notes back.
 */
#include "desktop/self_test/golden_checks.hpp"

#include <array>

#include "core/json/debug_form.hpp"
#include "core/json/writer.hpp"
#include "core/pairing/pairing_pin.hpp"
#include "core/pairing/pairing_qr.hpp"
#include "core/relay/relay_room.hpp"
#include "core/sanitize/note_html.hpp"
#include "core/url/link_policy.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "desktop/self_test/mock_bucket.hpp"
#include "platform/base/env_system_info.hpp"
#include "platform/linux/linux_system_info.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::string_view kPairingVaultId = "550e8400-e29b-41d4-a716-446655440000";
constexpr std::string_view kPairingSecret = "hidden-qrv";
constexpr std::string_view kRelayVaultId = "00000000-0000-4000-8000-000000000001";
// Computed once, outside this program, from the relay test key, the relay vault
// id and the relay labels.
constexpr std::string_view kGoldenRoomId = "7f3bfaa32624051618093c67e16c20ca545ae242ab2b4634dcd34ea4009bbad8";
constexpr std::string_view kRetiredTransferKey = "pQ7rT2vX9kL4mN8bC3dF6gH1jK5sW0yZqR2tU4eI6oP=";
// Holds an event handler, a script element and a javascript: link, one for each search
// check_sanitizer_vectors makes in the cleaned text.
constexpr std::string_view kUnsafeBody =
    "<p onclick=\"alert(1)\">Ok</p><script>evil()</script><a href=\"javascript:bad()\">x</a>";

// Fixed test keys: bytes counting up from a start value.
VaultKey counting_key(std::uint8_t start) {
  std::array<std::uint8_t, VaultKey::kSize> bytes{};
  // A start of 0x11 gives 0x11, 0x12, 0x13 and so on; the cast would wrap past 0xff back to 0x00.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
  return VaultKey(std::span<const std::uint8_t, VaultKey::kSize>(bytes));
}

std::expected<json::VaultId, std::string> parse_id(std::string_view text) {
  return json::VaultId::parse(text);
}

}  // namespace

// The lambdas capture nothing, so a test can take this set, replace one member and leave the rest
// real.
GoldenParts real_golden_parts() {
  GoldenParts parts;
  parts.generate_pin = [] { return generate_pairing_pin(); };
  parts.format_pin = [](std::string_view pin) { return format_pairing_pin(pin); };
  parts.decode_qr = [](std::span<const std::uint8_t> bytes) { return decode_pairing_qr_image(bytes); };
  // The room id takes two derivations: the vault key and id give a notify key, and that key with
  // the same id gives the room. The id must be the same in both.
  parts.room_id = [](const VaultKey& key, const json::VaultId& id) {
    NotifyKey notify = derive_notify_key(key, id);
    return derive_relay_room_id(notify, id);
  };
  parts.relay_setting = [](std::optional<std::string_view> stored, const RelayEndpoints& endpoints) {
    return parse_relay_setting(stored, endpoints);
  };
  parts.is_app_host = [](const url::ParsedUrl& parsed) { return url::is_app_host_url(parsed); };
  parts.is_web_link = [](const url::ParsedUrl& parsed) { return url::is_web_link_scheme(parsed); };
  parts.sanitize = [](std::string_view body) { return sanitize_note_html(body); };
  parts.parse_recovery = [](std::string_view text) { return parse_recovery_input(text); };
  parts.machine_date_locale = [] {
    return platform::linux_date_locale(platform::process_environment(), platform::system_time_format);
  };
  return parts;
}

std::string debug_date_locale(const platform::DateLocaleConfig& config) {
  return json::DebugForm("DateLocaleConfig")
      .text("locale", config.locale)
      .optional_text("hour_cycle", config.hour_cycle)
      .optional_text("calendar", config.calendar)
      .optional_text("medium_date_pattern", config.medium_date_pattern)
      .finish();
}

// Takes a payload through the whole pairing path: sealed under a fresh PIN, drawn as a PNG,
// decoded from the image and opened again. The text is compared before opening, so a QR fault is
// reported apart from a sealing fault.
CheckResult check_pairing_vectors(const GoldenParts& parts) {
  auto vault_id = parse_id(kPairingVaultId);
  if (!vault_id) return std::unexpected(vault_id.error());
  const VaultKey key = counting_key(0x11);
  const S3SyncConfig config = make_self_test_s3_config();
  const SecureString pin = parts.generate_pin();
  // Six characters plain and seven formatted, so formatting must add exactly one. The size test
  // also keeps the substr(3) further down in range.
  if (pin.size() != 6 || parts.format_pin(pin.view()).size() != 7) {
    return std::unexpected(std::string("Unexpected PIN format"));
  }
  auto sealed = seal_pairing_payload(PairingMode::Full, *vault_id, &key, config, kPairingSecret, pin.view());
  if (!sealed) return std::unexpected(core_error_text(sealed.error()));
  auto png = render_pairing_qr_png(*sealed, 4);
  if (!png) return std::unexpected(core_error_text(png.error()));
  auto decoded = parts.decode_qr(*png);
  if (!decoded) return std::unexpected(core_error_text(decoded.error()));
  // Decoding has two ways to give no text: an error, handled above, or success with an empty
  // optional. Both must be ruled out before the double dereference.
  if (!*decoded) return std::unexpected(std::string("PNG QR decode returned None"));
  if (**decoded != *sealed) return std::unexpected(std::string("PNG QR roundtrip string mismatch"));
  const std::string_view digits = pin.view();
  // Joins characters 0 to 2 and 3 to 5, so a PIN such as "123456" comes back as "123456".
  const std::string joined = std::string(digits.substr(0, 3)) + std::string(digits.substr(3));
  auto payload = open_pairing_payload(**decoded, joined);
  if (!payload) return std::unexpected(core_error_text(payload.error()));
  // The key in an opened payload is optional, so its presence is tested before it is compared.
  if (payload->vault_id != *vault_id || !payload->vault_key || !(*payload->vault_key == key)) {
    return std::unexpected(std::string("Sealed pairing payload mismatch"));
  }
  return {};
}

CheckResult check_locale_vectors(const GoldenParts& parts) {
  const platform::DateLocaleConfig own = parts.machine_date_locale();
  // Finds the first character that is not white space; an empty or blank locale gives npos and
  // fails.
  const auto first = own.locale.find_first_not_of(" \t\r\n\f\v");
  // The hour cycle may be absent, but if it is set it must be one of these four values. The result
  // depends on the machine, so only its form is checked, not an exact value.
  const bool cycle_ok = !own.hour_cycle || *own.hour_cycle == "h11" || *own.hour_cycle == "h12" ||
                        *own.hour_cycle == "h23" || *own.hour_cycle == "h24";
  if (first == std::string::npos || !cycle_ok) {
    return std::unexpected("Unexpected Windows DateLocaleConfig output: " + debug_date_locale(own));
  }
  // The rg keyword overrides the region: en_US with rg=sgzzzz keeps the language en, swaps US for
  // SG and must give "en-SG". These inputs are fixed, so unlike the machine's own settings the
  // answer can be compared exactly.
  const platform::DateLocaleConfig overridden = platform::build_date_locale_config(
      "en_US@rg=sgzzzz", false, false, "h23", "h12", "gregorian", "gregorian", std::nullopt, true);
  if (overridden.locale != "en-SG") {
    return std::unexpected("Unexpected region override locale: " + overridden.locale);
  }
  return {};
}

CheckResult check_relay_vectors(const GoldenParts& parts) {
  auto vault_id = parse_id(kRelayVaultId);
  if (!vault_id) return std::unexpected(vault_id.error());
  const VaultKey key = counting_key(0x40);
  const std::string room = parts.room_id(key, *vault_id);
  // The expected id holds only for the key counting up from 0x40 together with kRelayVaultId.
  // Changing either input, or the derivation, calls for a new constant.
  if (room.size() != 64 || room != kGoldenRoomId) {
    return std::unexpected(std::string("NotifyRelay room_id golden vector mismatch"));
  }
  const RelayEndpoints endpoints{kGoldenRelayEndpoint, std::nullopt};
  const std::string with_slash = std::string(kGoldenRelayEndpoint) + "/";
  // A stored setting that differs from the built-in endpoint only by a final slash must still
  // count as the default. A plain http address must be refused as invalid, not accepted as a
  // custom relay.
  const RelaySetting builtin = parts.relay_setting(with_slash, endpoints);
  const RelaySetting plain_http = parts.relay_setting("http://relay.plain.test", endpoints);
  if (builtin.kind != RelaySettingKind::Default || plain_http.kind != RelaySettingKind::Invalid) {
    return std::unexpected(std::string("NotifyRelay URL validation mismatch"));
  }
  return {};
}

CheckResult check_sanitizer_vectors(const GoldenParts& parts, std::optional<std::string> media_base) {
  // Both pages are served under the one app origin of this build.
  for (std::string_view text :
       {"tarnixleaf://localhost/index.html", "tarnixleaf://localhost/sensitive.html"}) {
    // These two must parse: here a parse failure is an error, while in the loops below it counts
    // as a refusal.
    auto parsed = url::parse_absolute_url(text);
    if (!parsed) return std::unexpected(std::string(url::kInvalidUrl));
    if (!parts.is_app_host(*parsed)) {
      return std::unexpected("Expected app origin URL to be allowed: " + std::string(text));
    }
  }
  // Besides foreign sites and script, file and data URLs, the list has near misses. The last entry
  // ends in the same page name as an allowed URL but has another scheme and host, so a match on
  // the name or path alone would be caught.
  std::vector<std::string> refused = {
      "https://outside.golden.test/",
      "http://elsewhere.golden.test/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "data:text/html,<script>alert(1)</script>",
      "tarnix-media://localhost/0123456789abcdef0123456789abcdef",
      "http://tarnix-media.localhost/0123456789abcdef0123456789abcdef",
      "https://tarnixleaf.localhost/sensitive.html",
  };
  // The run's own media address joins the list only when there is one. The id is appended
  // directly, with no slash added in between.
  if (media_base) refused.push_back(*media_base + "0123456789abcdef0123456789abcdef");
  for (const auto& text : refused) {
    auto parsed = url::parse_absolute_url(text);
    // A URL that cannot be parsed never reaches the origin test, so it passes as refused.
    if (!parsed) continue;
    if (parts.is_app_host(*parsed)) return std::unexpected("Expected non-app URL to be blocked: " + text);
  }
  // Tests a second policy, the scheme of links meant for the web. An https address from the list
  // above is absent here because not being the app's origin does not make it a bad web link.
  for (std::string_view text : {"javascript:alert(1)", "file:///etc/passwd", "smb://host/share"}) {
    auto parsed = url::parse_absolute_url(text);
    if (!parsed) continue;
    if (parts.is_web_link(*parsed)) {
      return std::unexpected("Expected unsafe external URL to be blocked: " + std::string(text));
    }
  }
  const std::string cleaned = parts.sanitize(kUnsafeBody);
  // Looks for the three markers as plain, case-sensitive text, which suits the fixed lower-case
  // input. The error shows the cleaned HTML so the remainder can be seen.
  if (cleaned.find("<script") != std::string::npos || cleaned.find("onclick") != std::string::npos ||
      cleaned.find("javascript:") != std::string::npos) {
    return std::unexpected("Sanitizer left unsafe HTML: " + cleaned);
  }
  return {};
}

CheckResult check_recovery_vectors(const GoldenParts& parts, const NotebookVault& vault) {
  const std::string text =
      "tarnixleaf-transfer:v1:" + new_vault_id().to_lower() + ":" + std::string(kRetiredTransferKey);
  // Offers the retired text to four readers in turn: the payload test, opening without a PIN, the
  // recovery parser and the vault unlock. Each runs only if those before it refused, and a single
  // acceptance fails the check.
  bool accepted = is_pairing_payload(text);
  if (!accepted) accepted = open_pairing_payload(text, std::nullopt).has_value();
  if (!accepted) accepted = parts.parse_recovery(text).has_value();         // SecureBytes wipe themselves
  if (!accepted) accepted = unlock_with_recovery(vault, text).has_value();  // VaultKey wipes itself
  if (accepted) return std::unexpected(std::string("Accepted retired transfer v1 payload"));
  return {};
}

std::expected<NotebookState, std::string> load_test_vault_state(const std::filesystem::path& path,
                                                                const VaultKey& key) {
  auto document = read_vault_file(path);
  if (!document) return std::unexpected(core_error_text(document.error()));
  auto payload = open_vault_payload(*document, key);
  if (!payload) return std::unexpected(core_error_text(payload.error()));
  // The parser also gets the id from the document the payload came from, so the document has to be
  // read first and kept until here.
  auto state = parse_notebook_state(*payload, document->id);
  if (!state) return std::unexpected(core_error_text(state.error()));
  return std::move(*state);
}

}  // namespace tarnix::desktop
