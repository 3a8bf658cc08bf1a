#pragma once
// The records the settings window and the sync overview dialog show: the
// bucket storage-usage card and the instant-sync card. Written as compact
// JSON with every member present (absent values as null).

#include <optional>
#include <string>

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

// {"title","breakdown","warning","fraction","severity"}
void write_usage_notice_json(const UsageNotice& notice, std::string& out);
// {"enabled","customUrl","defaultUrl","invalidUrl","statusText"}
void write_instant_sync_view_json(const InstantSyncView& view, std::string& out);

}  // namespace tarnix::desktop
