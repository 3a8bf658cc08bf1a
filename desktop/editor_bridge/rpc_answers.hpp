#pragma once
// How the native side reads the page's answers to the editor calls. "None"
// stands for no reply (no main window, a failed emit, the deadline).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/note.hpp"
#include "core/records/notebook_state.hpp"

namespace tarnix::desktop {

// The page's answer to a yes/no call. No answer (the page was busy past the
// deadline, or there is no window) is not a "no": it says nothing of editing.
enum class EditorReply { Yes, No, NoAnswer };

// The page's answer to "applyBackgroundSyncedNotes".
struct BackgroundApplyOutcome {
  enum class Kind { Applied, Partial, Deferred, Failed };
  Kind kind = Kind::Failed;
  std::string active_id;  // Partial only: the note being edited (never empty)

  friend bool operator==(const BackgroundApplyOutcome&, const BackgroundApplyOutcome&) = default;
};

// "pendingEdits": the page's {notes, sort} object, none when nothing is
// pending, or an error text.
using PendingEditsAnswer = std::expected<std::optional<json::Value>, std::string>;

inline constexpr std::string_view kPendingEditsNoReply = "Editor did not respond to pendingEdits.";
inline constexpr std::string_view kPendingEditsInvalid = "Invalid pendingEdits response.";

// "draftNote": the typed draft, none when the page says it has none, or an
// error text when the page did not answer or answered something else.
using DraftNoteAnswer = std::expected<std::optional<Note>, std::string>;

inline constexpr std::string_view kDraftNoteNoReply = "Editor did not respond to draftNote.";
inline constexpr std::string_view kDraftNoteInvalid = "Invalid draftNote response.";
inline constexpr std::string_view kMigrateNoReply = "Could not migrate legacy notes in editor.";
inline constexpr std::string_view kMigrateUnexpected = "Unexpected migrateLegacy return value.";

// "canReload", "beginPull", "applySyncedNotes": true only for the JSON value true.
bool read_bool_answer(const std::optional<json::Value>& answer);
EditorReply read_reply(const std::optional<json::Value>& answer);
BackgroundApplyOutcome read_background_apply_answer(const std::optional<json::Value>& answer);
PendingEditsAnswer read_pending_edits_answer(const std::optional<json::Value>& answer);
DraftNoteAnswer read_draft_note_answer(const std::optional<json::Value>& answer);
// The state with every note's bodies and video sanitized.
std::expected<NotebookState, std::string> read_migrate_legacy_answer(
    const std::optional<json::Value>& answer);

// The args of the calls that carry notes, and of "migrateLegacy".
json::Value notes_to_args(const std::vector<Note>& notes);
json::Value migrate_legacy_args(const std::vector<std::string>& legacy_notes, std::int64_t legacy_date);

}  // namespace tarnix::desktop
