#include "desktop/controller/save_batch.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "core/sanitize/note_fields.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/page_protocol/editor_payloads.hpp"
#include "desktop/page_protocol/kept_content.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"

namespace tarnix::desktop {

namespace {

// The working notebook read from the stored payload: a state, none for the
// legacy forms, or the reason it cannot be read.
std::expected<std::optional<NotebookState>, std::string> read_working_state(const NotebookVault& vault,
                                                                            const VaultKey& key) {
  auto plain = open_vault_payload(vault, key);  // zeroed over its whole allocation on release
  if (!plain) return std::unexpected(std::string(kCouldNotReadStoredNotes) + core_error_text(plain.error()));
  auto state = parse_notebook_state(*plain, vault.id);
  if (state) return std::optional<NotebookState>(std::move(*state));
  if (parse_legacy_notes_payload(*plain) || parse_string_list_json(*plain))
    return std::optional<NotebookState>();
  return std::unexpected(std::string(kCouldNotReadStoredNotes) + core_error_text(state.error()));
}

Note* stored_note(std::optional<NotebookState>& working, const std::optional<std::string>& id) {
  if (!working || !id) return nullptr;
  auto it = std::find_if(working->notes.begin(), working->notes.end(),
                         [&](const Note& n) { return n.id && *n.id == *id; });
  return it == working->notes.end() ? nullptr : &*it;
}

// The body of a note that came in pieces, its pictures taken from the note
// of the same id in the working notebook; nullopt when one is not there.
std::optional<std::string> joined_body(const NamedBody& named, std::optional<NotebookState>& working,
                                       const std::optional<std::string>& id) {
  const Note* stored = stored_note(working, id);
  if (!stored) return std::nullopt;
  return join_kept_pictures(named.pieces, stored->body);
}

void ask_again_for_note(SaveAgain& again, const std::string& id) {
  if (std::find(again.note_ids.begin(), again.note_ids.end(), id) == again.note_ids.end())
    again.note_ids.push_back(id);
}

// Runs `wipe` when the scope it is declared in ends, whichever way: declared
// right after a copy of note text, it zeroes the copy before it is released.
template <class F>
struct WipeOnExit {
  F wipe;
  explicit WipeOnExit(F f) : wipe(std::move(f)) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(); }
};
template <class F>
WipeOnExit(F) -> WipeOnExit<F>;

// Applies one queued save; false when it names kept versions or pictures the
// working notebook does not hold, and it is left out (`again` says what to
// ask for). A save applied settles what was asked for again before it: a
// note's save the note, a snapshot everything.
std::expected<bool, std::string> apply_entry(const PendingSave& entry, std::optional<NotebookState>& working,
                                             SaveAgain& again) {
  const bool full = entry.kind == SaveKind::full_snapshot;
  auto pictures = take_kept_pictures(entry.payload);
  WipeOnExit wipe_pictures{[&] {
    if (pictures && *pictures) json::wipe_value((*pictures)->payload);
  }};
  if (!pictures)
    return std::unexpected(std::string(full ? kInvalidFullSnapshotPayload : kInvalidSingleNotePayload) +
                           pictures.error());
  const json::Value& sent = *pictures ? (*pictures)->payload : entry.payload;
  // Named pictures are put back before the bodies are sanitized: the joined
  // body is the one the page would have sent whole. Kept versions are filled
  // in after: what the vault holds was sanitized when it was stored.
  auto versions = take_kept_versions(sent);
  if (!versions)
    return std::unexpected(std::string(full ? kInvalidFullSnapshotPayload : kInvalidSingleNotePayload) +
                           versions.error());
  std::optional<KeptPayload>& kept = *versions;
  WipeOnExit wipe_kept{[&] {
    if (kept) json::wipe_value(kept->payload);
  }};
  const json::Value& payload = kept ? kept->payload : sent;
  if (full) {
    auto snapshot = editor_full_snapshot_from_value(payload);
    if (!snapshot) return std::unexpected(prefixed_read_error(kInvalidFullSnapshotPayload, snapshot.error()));
    WipeOnExit wipe_snapshot{[&] {
      for (Note& taken : snapshot->notes) wipe_note(taken);
    }};
    if (*pictures) {
      for (const NamedBody& named : (*pictures)->bodies) {
        Note& note = snapshot->notes[named.note];
        auto body = joined_body(named, working, note.id);
        if (!body) {
          again.snapshot = true;
          return false;
        }
        wipe_and_release(note.body);
        note.body = std::move(*body);
      }
    }
    for (Note& note : snapshot->notes) sanitize_note_fields(note);
    if (kept) {
      // All found before any is moved: a snapshot left out leaves the notebook as it was.
      std::vector<std::pair<Note*, std::vector<KeptSource>>> found;
      for (const auto& [index, marks] : kept->notes) {
        Note* stored = stored_note(working, snapshot->notes[index].id);
        auto sources = find_kept_versions(marks, stored);
        if (!sources) {
          again.snapshot = true;
          return false;
        }
        found.emplace_back(stored, std::move(*sources));
      }
      for (std::size_t i = 0; i < found.size(); ++i)
        fill_kept_versions(snapshot->notes[kept->notes[i].first], kept->notes[i].second, found[i].second,
                           *found[i].first);
    }
    NotebookState next;
    next.notes = std::move(snapshot->notes);
    next.sort = std::move(snapshot->sort);
    if (working && working->sync) next.sync = working->sync;
    // The ids of records the vault's sync runs are storing stay with the vault.
    if (working) next.own_changes = working->own_changes;
    if (working) wipe_notebook_state(*working);  // the replaced notebook is plaintext too
    working = std::move(next);
    again = SaveAgain{};
    return true;
  }
  auto update = editor_note_update_from_value(payload);
  if (!update) return std::unexpected(prefixed_read_error(kInvalidSingleNotePayload, update.error()));
  WipeOnExit wipe_update{[&] { wipe_note(update->note); }};
  if (!working) return std::unexpected(std::string(kSingleNoteBeforeState));
  if (!update->note.id || update->note.id->empty()) return std::unexpected(std::string(kSingleNoteMissingId));
  if (*pictures) {
    auto body = joined_body((*pictures)->bodies.front(), working, update->note.id);
    if (!body) {
      ask_again_for_note(again, *update->note.id);
      return false;
    }
    wipe_and_release(update->note.body);
    update->note.body = std::move(*body);
  }
  sanitize_note_fields(update->note);
  if (kept) {
    Note* stored = stored_note(working, update->note.id);
    auto sources = find_kept_versions(kept->notes.front().second, stored);
    if (!sources) {
      ask_again_for_note(again, *update->note.id);
      return false;
    }
    fill_kept_versions(update->note, kept->notes.front().second, *sources, *stored);
  }
  const std::string id = *update->note.id;
  if (working->notes.empty()) {
    working->notes.push_back(std::move(update->note));
  } else {
    auto it = std::find_if(working->notes.begin(), working->notes.end(),
                           [&](const Note& n) { return n.id && *n.id == *update->note.id; });
    if (it == working->notes.end()) return std::unexpected(std::string(kTargetNoteMissing));
    NotebookState replaced;  // the note's old text, zeroed before it is released
    replaced.notes.push_back(std::move(*it));
    wipe_notebook_state(replaced);
    *it = std::move(update->note);
  }
  working->sort = std::move(update->sort);
  std::erase(again.note_ids, id);
  return true;
}

}  // namespace

std::expected<NotebookVault, std::string> write_editor_save_batch(std::span<const PendingSave> batch,
                                                                  const NotebookVault& vault,
                                                                  const VaultKey& key,
                                                                  const std::filesystem::path& target,
                                                                  std::uint64_t write_limit) {
  WipedNotebookState notebook;
  std::size_t json_size = 0;
  return write_editor_save_batch(batch, vault, key, target, notebook, json_size, write_limit);
}

std::expected<NotebookVault, std::string> write_editor_save_batch(
    std::span<const PendingSave> batch, const NotebookVault& vault, const VaultKey& key,
    const std::filesystem::path& target, WipedNotebookState& notebook, std::size_t& json_size,
    std::uint64_t write_limit, SaveAgain* again, std::uint64_t* refused_size) {
  SaveAgain unasked;
  // The kept notebook stands for the stored payload; without one it is read.
  std::optional<NotebookState> working;
  if (notebook.has_value()) {
    working = std::move(*notebook);
    notebook.reset();
  } else {
    auto read = read_working_state(vault, key);
    if (!read) return std::unexpected(std::move(read.error()));
    working = std::move(*read);
  }
  // From here the working notebook is plaintext to zero on every way out.
  struct WipeWorking {
    std::optional<NotebookState>& state;
    ~WipeWorking() {
      if (state) wipe_notebook_state(*state);
    }
  } wipe_working{working};
  for (const PendingSave& entry : batch) {
    if (auto applied = apply_entry(entry, working, again ? *again : unasked); !applied)
      return std::unexpected(std::move(applied.error()));
  }
  if (!working) return std::unexpected(std::string(kEmptySaveBatch));
  // The next open reads the payload back and refuses two notes with one id:
  // such a notebook is never written. Only a snapshot can bring a repeated id
  // (a single note replaces the note of its own id, and the notebook it starts
  // from was checked when it was read or kept), so only then is it looked for.
  const bool snapshot = std::any_of(batch.begin(), batch.end(), [](const PendingSave& entry) {
    return entry.kind == SaveKind::full_snapshot;
  });
  if (snapshot) {
    if (auto ids = check_notebook_ids(*working, vault.id); !ids)
      return std::unexpected(std::string(kCouldNotDecodeVaultState) + core_error_text(ids.error()));
  }

  // Sealed as it is written: the notebook's text is never held whole.
  const std::size_t size_hint = json_size == 0 ? 0 : json_size + json_size / 8 + 4096;
  auto sealed = reseal_vault_notebook(vault, *working, key, size_hint, &json_size);
  if (!sealed)
    return std::unexpected(std::string(kCouldNotEncryptUpdatedVault) + core_error_text(sealed.error()));
  // Encoded as it is written: the file's text is never held whole.
  auto written = write_vault_document(target, *sealed, write_limit, refused_size);
  if (!written) return std::unexpected(std::string(kCouldNotWriteUpdatedVault) + written.error());
  notebook = WipedNotebookState(std::move(*working));
  working.reset();
  return std::move(*sealed);
}

std::expected<NotebookVault, std::string> write_own_changes_batch(
    const std::vector<std::string>& change_ids, const NotebookVault& vault, const VaultKey& key,
    const std::filesystem::path& target, WipedNotebookState& notebook, std::size_t& json_size,
    std::uint64_t write_limit) {
  // The kept notebook stands for the stored payload; without one it is read.
  if (!notebook.has_value()) {
    auto read = read_working_state(vault, key);
    if (!read) return std::unexpected(std::move(read.error()));
    // A vault of the legacy forms holds no notebook state: it has not synced.
    if (!*read) return std::unexpected(std::string(kCouldNotReadStoredNotes) + "no notebook state");
    notebook = WipedNotebookState(std::move(**read));
  }
  std::set<std::string, std::less<>> held(notebook->own_changes.begin(), notebook->own_changes.end());
  for (const std::string& id : change_ids)
    if (held.insert(id).second) notebook->own_changes.push_back(id);
  // An empty batch writes the notebook as it is, on the save's road.
  return write_editor_save_batch(std::span<const PendingSave>(), vault, key, target, notebook, json_size,
                                 write_limit);
}

}  // namespace tarnix::desktop
