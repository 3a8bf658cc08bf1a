/*
 * Maps the page's untyped JSON answers to typed results and builds the arguments for calls that
 * carry notes. Each reader first deals with a missing answer, then checks the JSON type before
 * using the value, so an unexpected shape ends as a negative result or an error text. Where JSON
 * null is a valid answer, it stays distinct from no answer.
 */
#include "desktop/editor_bridge/rpc_answers.hpp"

#include "core/sanitize/note_fields.hpp"
#include "desktop/page_protocol/editor_payloads.hpp"

namespace tarnix::desktop {

bool read_bool_answer(const std::optional<json::Value>& answer) {
  return answer && answer->is_bool() && *answer->if_bool();
}

EditorReply read_reply(const std::optional<json::Value>& answer) {
  if (!answer) return EditorReply::NoAnswer;
  // A reply that is present but malformed, such as the string "true", counts as No; only a missing
  // one is NoAnswer.
  return read_bool_answer(answer) ? EditorReply::Yes : EditorReply::No;
}

BackgroundApplyOutcome read_background_apply_answer(const std::optional<json::Value>& answer) {
  using Kind = BackgroundApplyOutcome::Kind;
  if (!answer || !answer->is_object()) return {Kind::Failed, {}};
  const json::Value* status = answer->find("status");
  if (!status || !status->is_string()) return {Kind::Failed, {}};
  const std::string& text = *status->if_string();
  if (text == "applied") return {Kind::Applied, {}};
  if (text == "deferred") return {Kind::Deferred, {}};
  if (text == "partial") {
    const json::Value* active = answer->find("activeID");
    // Partial promises a non-empty active id, so a "partial" answer without a usable one is
    // downgraded to Deferred.
    if (active && active->is_string() && !active->if_string()->empty())
      return {Kind::Partial, *active->if_string()};
    return {Kind::Deferred, {}};
  }
  return {Kind::Failed, {}};
}

PendingEditsAnswer read_pending_edits_answer(const std::optional<json::Value>& answer) {
  if (!answer) return std::unexpected(std::string(kPendingEditsNoReply));
  if (answer->is_null()) return std::optional<json::Value>();
  // Only the outer type is checked here; the object's members are passed on as received.
  if (answer->is_object()) return std::optional<json::Value>(*answer);
  return std::unexpected(std::string(kPendingEditsInvalid));
}

DraftNoteAnswer read_draft_note_answer(const std::optional<json::Value>& answer) {
  if (!answer) return std::unexpected(std::string(kDraftNoteNoReply));
  // Null means the page has no draft, which is a success holding an empty optional, not an error.
  if (answer->is_null()) return std::optional<Note>();
  auto note = note_from_value(*answer);
  if (!note) return std::unexpected(std::string(kDraftNoteInvalid));
  return std::optional<Note>(std::move(*note));
}

std::expected<NotebookState, std::string> read_migrate_legacy_answer(
    const std::optional<json::Value>& answer) {
  if (!answer) return std::unexpected(std::string(kMigrateNoReply));
  if (!answer->is_string()) return std::unexpected(std::string(kMigrateUnexpected));
  auto state = read_notebook_state_text(*answer->if_string());
  if (!state) return std::unexpected(prefixed_read_error(kInvalidMigratedState, state.error()));
  // The notes come back from the page, so their fields are sanitized before the state is handed to
  // the caller.
  for (Note& note : state->notes) sanitize_note_fields(note);
  return std::move(*state);
}

json::Value notes_to_args(const std::vector<Note>& notes) {
  json::Array array;
  array.reserve(notes.size());
  for (const Note& note : notes) array.push_back(note_to_value(note));
  return json::Value(std::move(array));
}

json::Value migrate_legacy_args(const std::vector<std::string>& legacy_notes, std::int64_t legacy_date) {
  json::Array texts;
  texts.reserve(legacy_notes.size());
  for (const auto& text : legacy_notes) texts.emplace_back(text);
  json::Object args;
  args.emplace("legacyNotes", json::Value(std::move(texts)));
  args.emplace("legacyDate", json::Value::from_i64(legacy_date));
  return json::Value(std::move(args));
}

}  // namespace tarnix::desktop
