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
  // Bytes at the start of initial_notes that are not notes but a reply's
  // text before them (editor_bootstrap_head), written ahead with the notes.
  std::size_t initial_notes_head = 0;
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
// is left without notes): notes of many megabytes are then never copied into
// a new buffer, nor moved within their own when they were written after the
// reply's head.
std::string take_encoded_editor_bootstrap(EditorBootstrap& bootstrap);

// The reply's text up to the value of "initialNotes", for a bootstrap with
// this platform and launch draft.
std::string editor_bootstrap_head(std::string_view platform, bool launch_draft);

// Writes the key "dateLocale" and the object {locale, hourCycle, calendar,
// mediumDatePattern}, absent texts as null.
void write_date_locale_member(const platform::DateLocaleConfig& config, json::TextWriter& writer);

}  // namespace tarnix::desktop
