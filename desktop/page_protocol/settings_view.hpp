#pragma once
// The records the settings window and the sync overview dialog show: the
// bucket storage-usage card and the instant-sync card. Written as compact
// JSON with every member present (absent values as null).

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/s3/settings_records.hpp"
#include "core/vault/unlock_config.hpp"

namespace tarnix::desktop {

// The storage-usage card.
struct UsageNotice {
  std::optional<double> fraction;  // "fraction": used share of the soft limit, null without one
  std::string title;               // "title"
  std::string breakdown;           // "breakdown"
  std::string warning;             // "warning": empty when there is nothing to warn about
  std::string severity;            // "severity": "none", "ok", "warning" or "error"

  friend bool operator==(const UsageNotice&, const UsageNotice&) = default;
};

// The instant-sync card.
struct InstantSyncView {
  bool enabled = false;                    // "enabled"
  std::string custom_url;                  // "customUrl"
  std::string default_url;                 // "defaultUrl"
  std::optional<std::string> invalid_url;  // "invalidUrl"
  std::string status_text;                 // "statusText"

  friend bool operator==(const InstantSyncView&, const InstantSyncView&) = default;
};

// The whole settings window state while the main vault is open.
struct MainSettingsState {
  std::string initial_tab = "security";  // "security" or "sync"
  bool is_macos = false;
  std::string vault_id_short;
  std::string fingerprint;
  bool has_sealed_recovery = false;
  bool decoy_enabled = false;
  bool biometric_available = false;
  BiometricTarget biometric_target = BiometricTarget::None;
  bool mac_allow_password_fallback = false;
  bool is_s3 = false;
  std::string bucket;
  std::string prefix;
  std::string endpoint;
  std::optional<std::string> sync_status_message;
  std::shared_ptr<const UsageNotice> usage;             // null when absent
  std::shared_ptr<const InstantSyncView> instant_sync;  // null when absent
};

// While the decoy vault is open the window shows only the PIN change and the import.
struct DecoySettingsState {
  bool is_macos = false;
};

using SettingsState = std::variant<MainSettingsState, DecoySettingsState>;

// {"mode":"main"|"decoy", members in order}
void write_settings_state_json(const SettingsState& state, std::string& out);

// The storage-usage card of the measured usage (none: not measured yet).
UsageNotice build_usage_notice(const std::optional<BucketStorageUsage>& usage);

// {"title","breakdown","warning","fraction","severity"}
void write_usage_notice_json(const UsageNotice& notice, std::string& out);
// {"enabled","customUrl","defaultUrl","invalidUrl","statusText"}
void write_instant_sync_view_json(const InstantSyncView& view, std::string& out);

}  // namespace tarnix::desktop
