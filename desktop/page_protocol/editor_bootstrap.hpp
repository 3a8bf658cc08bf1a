#pragma once
// The editor's start-up data, the reply of `bootstrap_editor`.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "platform/base/date_locale.hpp"

namespace tarnix::desktop {

// The platform value of this build. The page keys its captions and media URLs
// on it; "linux" keeps Ctrl captions and the loopback media base URL.
inline constexpr std::string_view kEditorPlatform = "linux";

struct EditorBootstrap {
  std::string platform{kEditorPlatform};  // "platform"
  bool launch_draft = false;              // "launchDraft"
  // "initialNotes" as its JSON text (startup_notes.hpp): null when absent.
  // Plaintext notes: whoever drops it zeroes it (wipe_initial_notes).
  std::optional<std::string> initial_notes;
  std::optional<std::string> selected_note_id;  // "selectedNoteId": null when absent
  bool initial_syncing = false;                 // "initialSyncing"
  bool has_sync = false;                        // "hasSync"
  std::string device_name;                      // "deviceName"
  platform::DateLocaleConfig date_locale;       // "dateLocale"; "locale" is a copy of its locale
  bool show_video_previews = false;             // "showVideoPreviews"
  bool can_record_video = false;                // "canRecordVideo"
};

// Zeroes and drops the notes' text.
void wipe_initial_notes(EditorBootstrap& bootstrap) noexcept;

// Compact JSON with all eleven members in order: platform, launchDraft,
// initialNotes, selectedNoteId, initialSyncing, hasSync, deviceName, locale,
// dateLocale, showVideoPreviews, canRecordVideo. "initialNotes" is copied
// as written (its objects' members in name order).
void encode_editor_bootstrap(const EditorBootstrap& bootstrap, std::string& out);

// The same text, made around the notes' text taken from `bootstrap` (which
// is left without notes): notes of many megabytes are then moved within their
// own buffer, not copied into a new one.
std::string take_encoded_editor_bootstrap(EditorBootstrap& bootstrap);

// Writes the key "dateLocale" and the object {locale, hourCycle, calendar,
// mediumDatePattern}, absent texts as null.
void write_date_locale_member(const platform::DateLocaleConfig& config, json::TextWriter& writer);

}  // namespace tarnix::desktop
