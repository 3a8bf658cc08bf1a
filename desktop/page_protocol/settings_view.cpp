#include "desktop/page_protocol/settings_view.hpp"

#include <algorithm>
#include <string>

#include "core/json/writer.hpp"
#include "core/s3/bucket_usage.hpp"

namespace tarnix::desktop {

void write_usage_notice_json(const UsageNotice& notice, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("title").string(notice.title);
  w.key("breakdown").string(notice.breakdown);
  w.key("warning").string(notice.warning);
  w.key("fraction");
  if (notice.fraction) {
    w.f64(*notice.fraction);
  } else {
    w.null();
  }
  w.key("severity").string(notice.severity);
  w.end_object();
}

void write_instant_sync_view_json(const InstantSyncView& view, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("enabled").boolean(view.enabled);
  w.key("customUrl").string(view.custom_url);
  w.key("defaultUrl").string(view.default_url);
  w.key("invalidUrl");
  if (view.invalid_url) {
    w.string(*view.invalid_url);
  } else {
    w.null();
  }
  w.key("statusText").string(view.status_text);
  w.end_object();
}

void write_settings_state_json(const SettingsState& state, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  if (const auto* decoy = std::get_if<DecoySettingsState>(&state)) {
    w.key("mode").string("decoy");
    w.key("isMacos").boolean(decoy->is_macos);
    w.end_object();
    return;
  }
  const auto& s = std::get<MainSettingsState>(state);
  w.key("mode").string("main");
  w.key("initialTab").string(s.initial_tab);
  w.key("isMacos").boolean(s.is_macos);
  w.key("vaultIdShort").string(s.vault_id_short);
  w.key("fingerprint").string(s.fingerprint);
  w.key("hasSealedRecovery").boolean(s.has_sealed_recovery);
  w.key("decoyEnabled").boolean(s.decoy_enabled);
  w.key("biometricAvailable").boolean(s.biometric_available);
  w.key("biometricTarget").string(biometric_target_text(s.biometric_target));
  w.key("macAllowPasswordFallback").boolean(s.mac_allow_password_fallback);
  w.key("isS3").boolean(s.is_s3);
  w.key("bucket").string(s.bucket);
  w.key("prefix").string(s.prefix);
  w.key("endpoint").string(s.endpoint);
  w.key("syncStatusMessage");
  if (s.sync_status_message) {
    w.string(*s.sync_status_message);
  } else {
    w.null();
  }
  w.key("usage");
  if (s.usage) {
    w.before_nested();
    write_usage_notice_json(*s.usage, out);
    w.after_nested();
  } else {
    w.null();
  }
  w.key("instantSync");
  if (s.instant_sync) {
    w.before_nested();
    write_instant_sync_view_json(*s.instant_sync, out);
    w.after_nested();
  } else {
    w.null();
  }
  w.end_object();
}

UsageNotice build_usage_notice(const std::optional<BucketStorageUsage>& usage) {
  UsageNotice notice;
  if (!usage) {
    notice.title = "Bucket storage usage not measured yet";
    notice.breakdown = "Click Refresh Usage to inspect object sizes in your bucket.";
    notice.severity = "none";
    return notice;
  }
  std::int64_t used = usage->total_bytes;
  std::optional<std::int64_t> quota = usage->soft_quota_bytes;
  if (quota && *quota > 0) {
    // Saturating: an absurd negative total must not overflow the difference.
    std::int64_t remaining = used < 0 ? *quota : std::max<std::int64_t>(*quota - used, 0);
    notice.title = format_byte_size(used) + " of " + format_byte_size(*quota) + " used · " +
                   format_byte_size(remaining) + " remaining";
    double fraction = std::min(static_cast<double>(used) / static_cast<double>(*quota), 1.0);
    notice.fraction = fraction;
    if (fraction >= 0.95) {
      notice.severity = "error";
      notice.warning = "Warning: approaching configured bucket limit (≥ 95%).";
    } else if (fraction >= 0.8) {
      notice.severity = "warning";
      notice.warning = "Notice: above 80% of configured bucket limit.";
    } else {
      notice.severity = "ok";
    }
  } else {
    notice.title = format_byte_size(used) + " used in bucket (no soft limit set)";
    notice.severity = "ok";
  }
  notice.breakdown =
      "Notes & metadata: " +
      format_byte_size(usage->checkpoint_bytes + usage->changes_bytes + usage->passkeys_bytes) + " (" +
      std::to_string(usage->change_count) +
      " changes) · Attachments: " + format_byte_size(usage->blobs_bytes) + " (" +
      std::to_string(usage->blob_count) + " files)";
  return notice;
}

}  // namespace tarnix::desktop
