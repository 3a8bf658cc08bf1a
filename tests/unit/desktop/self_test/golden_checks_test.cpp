// Each golden check passes on the real components and fails with its exact
// text when one component is swapped for a broken one.
#include "desktop/self_test/golden_checks.hpp"

#include <gtest/gtest.h>

#include "core/json/vault_id.hpp"
#include "core/vault/vault.hpp"

namespace tarnix::desktop {
namespace {

// A vault document to refuse recovery text against.
NotebookVault sample_vault() {
  // An empty notebook is enough, because the recovery check needs only a well-formed vault. Key
  // and phrase are generated on each call.
  const std::string payload = R"({"notes":[],"sort":"updated"})";
  const SecureString phrase = new_recovery_phrase();
  auto vault =
      create_vault_document(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
                            VaultKey::generate(), phrase.view());
  EXPECT_TRUE(vault.has_value());
  return *vault;
}

using Check = std::function<CheckResult(const GoldenParts&)>;

// These wrappers give checks with different parameters one signature, so a table can hold them
// side by side.
const Check kPairing = [](const GoldenParts& p) { return check_pairing_vectors(p); };
const Check kLocale = [](const GoldenParts& p) { return check_locale_vectors(p); };
const Check kRelay = [](const GoldenParts& p) { return check_relay_vectors(p); };
const Check kSanitizer = [](const GoldenParts& p) {
  // The address of the loopback media road is fixed here, and the failure text of the loopback
  // case further down repeats it in full.
  return check_sanitizer_vectors(p, std::string("http://127.0.0.1:41234/tok3n/"));
};
// Builds a new vault each time the check runs.
const Check kRecovery = [](const GoldenParts& p) { return check_recovery_vectors(p, sample_vault()); };

TEST(GoldenChecks, PassOnTheRealComponents) {
  const GoldenParts parts = real_golden_parts();
  for (const auto& check : {kPairing, kLocale, kRelay, kSanitizer, kRecovery}) {
    auto result = check(parts);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  }
}

TEST(GoldenChecks, FailWithTheirTextWhenAComponentIsBroken) {
  // A case swaps one function in otherwise real parts, so the expected text can be traced to that
  // component. The text is compared whole, not by its start.
  struct Case {
    const char* name;
    std::function<void(GoldenParts&)> swap;
    Check check;
    std::string failure;
  };
  const Case cases[] = {
      {"PIN formatter without grouping",
       [](GoldenParts& p) { p.format_pin = [](std::string_view pin) { return SecureString(pin); }; },
       kPairing, "Unexpected PIN format"},
      {"QR decoder that trims",
       [](GoldenParts& p) {
         // The capture copies the real decoder before the assignment replaces it, so the wrapper
         // calls the original and not itself. The other wrappers that capture real work the same
         // way.
         p.decode_qr = [real = p.decode_qr](std::span<const std::uint8_t> bytes)
             -> std::expected<std::optional<std::string>, CoreError> {
           auto text = real(bytes);
           // Drops the last character of a decoded text. An error, an absent text or an empty one
           // goes through unchanged.
           if (text && *text && !(*text)->empty()) (*text)->pop_back();
           return text;
         };
       },
       kPairing, "PNG QR roundtrip string mismatch"},
      {"QR decoder that finds nothing",
       [](GoldenParts& p) {
         // This is a success holding no text, which the check must tell apart from a decoder error
         // and from a wrong text.
         p.decode_qr =
             [](std::span<const std::uint8_t>) -> std::expected<std::optional<std::string>, CoreError> {
           return std::optional<std::string>();
         };
       },
       kPairing, "PNG QR decode returned None"},
      {"room label changed",
       [](GoldenParts& p) {
         p.room_id = [real = p.room_id](const VaultKey& key, const json::VaultId& id) {
           std::string room = real(key, id);
           // The first character changes whatever it was: a becomes b, and anything else becomes
           // a.
           room[0] = room[0] == 'a' ? 'b' : 'a';
           return room;
         };
       },
       kRelay, "NotifyRelay room_id golden vector mismatch"},
      {"relay policy taking http://",
       [](GoldenParts& p) {
         p.relay_setting = [real = p.relay_setting](std::optional<std::string_view> stored,
                                                    const RelayEndpoints& endpoints) {
           if (stored && stored->starts_with("http://"))
             return RelaySetting{RelaySettingKind::Custom, std::string(*stored)};
           return real(stored, endpoints);
         };
       },
       kRelay, "NotifyRelay URL validation mismatch"},
      {"link policy taking tarnix-media",
       [](GoldenParts& p) {
         // Widens the real policy by one scheme, so links it already accepted stay accepted and
         // only the media address gives a new answer.
         p.is_app_host = [real = p.is_app_host](const url::ParsedUrl& u) {
           return u.scheme == "tarnix-media" || real(u);
         };
       },
       kSanitizer,
       "Expected non-app URL to be blocked: tarnix-media://localhost/0123456789abcdef0123456789abcdef"},
      {"link policy taking the loopback media road",
       [](GoldenParts& p) {
         p.is_app_host = [real = p.is_app_host](const url::ParsedUrl& u) {
           // Matches on the host alone, so the media address given to kSanitizer counts as the
           // app's own page.
           return u.host == "127.0.0.1" || real(u);
         };
       },
       kSanitizer,
       "Expected non-app URL to be blocked: http://127.0.0.1:41234/tok3n/0123456789abcdef0123456789abcdef"},
      {"link policy refusing the app's own page",
       [](GoldenParts& p) {
         // The opposite fault to the two above: the policy becomes too strict for one path, which
         // proves that the check also tests links that must be allowed.
         p.is_app_host = [real = p.is_app_host](const url::ParsedUrl& u) {
           return u.path != "/sensitive.html" && real(u);
         };
       },
       kSanitizer, "Expected app origin URL to be allowed: tarnixleaf://localhost/sensitive.html"},
      {"link policy taking smb:",
       [](GoldenParts& p) {
         p.is_web_link = [real = p.is_web_link](const url::ParsedUrl& u) {
           return u.scheme == "smb" || real(u);
         };
       },
       kSanitizer, "Expected unsafe external URL to be blocked: smb://host/share"},
      {"sanitizer passing scripts",
       [](GoldenParts& p) { p.sanitize = [](std::string_view body) { return std::string(body); }; },
       kSanitizer,
       "Sanitizer left unsafe HTML: <p onclick=\"alert(1)\">Ok</p><script>evil()</script><a "
       "href=\"javascript:bad()\">x</a>"},
      {"recovery parser taking the retired prefix",
       [](GoldenParts& p) {
         p.parse_recovery =
             [real = p.parse_recovery](std::string_view text) -> std::expected<RecoveryMaterial, CoreError> {
           // Text with the retired prefix yields material where the check expects a refusal, and
           // all other text still goes to the real parser.
           if (text.starts_with("tarnixleaf-transfer:")) return RecoveryMaterial(32, 0);
           return real(text);
         };
       },
       kRecovery, "Accepted retired transfer v1 payload"},
      {"locale service with an unknown hour cycle",
       [](GoldenParts& p) {
         p.machine_date_locale = [] {
           // The hour cycle is present but is none of the standard values h11, h12, h23 and h24.
           // The failure text shows the whole config, with absent fields printed as None.
           return platform::DateLocaleConfig{"en-US", "h25", std::nullopt, std::nullopt};
         };
       },
       kLocale,
       "Unexpected Windows DateLocaleConfig output: DateLocaleConfig { locale: \"en-US\", hour_cycle: "
       "Some(\"h25\"), calendar: None, medium_date_pattern: None }"},
  };
  for (const auto& c : cases) {
    // Parts are made anew for each case, so one swap cannot carry over into the next.
    GoldenParts parts = real_golden_parts();
    c.swap(parts);
    auto result = c.check(parts);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.failure) << c.name;
  }
}

TEST(GoldenChecks, AMachineLocaleWithoutHourCycleStillPasses) {
  GoldenParts parts = real_golden_parts();
  // An absent hour cycle is valid, unlike the unknown one in the table above. A check that
  // demanded a value would fail on such a machine.
  parts.machine_date_locale = [] {
    return platform::DateLocaleConfig{"nl-NL", std::nullopt, std::nullopt, std::nullopt};
  };
  EXPECT_TRUE(check_locale_vectors(parts).has_value());
}

}  // namespace
}  // namespace tarnix::desktop
