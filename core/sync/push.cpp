#include "core/sync/push.hpp"

#include <algorithm>

#include "core/labels.hpp"
#include "core/sync/inline_attachments.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/sync_objects.hpp"

namespace tarnix {
namespace {

std::vector<std::string> sorted_distinct(std::vector<std::string> texts) {
  std::erase_if(texts, [](const std::string& t) { return t.empty(); });
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

std::optional<std::vector<std::string>> parents_member(const std::vector<std::string>& heads) {
  if (heads.size() >= 2) return heads;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> version_heads(const SyncVersion* version) {
  if (!version) return {};
  std::vector<std::string> texts{version->revision};
  if (version->revisions) texts.insert(texts.end(), version->revisions->begin(), version->revisions->end());
  return sorted_distinct(std::move(texts));
}

std::vector<std::string> change_parent_ids(const ChangeRecord& record) {
  std::vector<std::string> texts;
  if (record.parent) texts.push_back(*record.parent);
  if (record.parents) texts.insert(texts.end(), record.parents->begin(), record.parents->end());
  return sorted_distinct(std::move(texts));
}

std::expected<std::string, CoreError> seal_change_record(const SyncContext& context,
                                                         const ChangeRecord& record,
                                                         std::set<std::string>& known_names,
                                                         std::uint64_t& byte_budget) {
  // The canonical bytes hold note text: keep them in zeroing storage.
  SecureString bytes(encode_change_record_canonical(record));
  const std::string change_id = derive_object_id(context.vault_key, bytes.bytes(), labels::kSyncChangeLabel);
  auto stored =
      seal_and_put_object(context, bytes.bytes(), change_object_name(change_id), labels::kSyncChangeLabel,
                          change_id, kChangeObjectLimit, known_names, byte_budget);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return change_id;
}

std::expected<NotebookState, CoreError> push_local_changes(const SyncContext& context,
                                                           const NotebookState& state) {
  if (!state.sync) return std::unexpected(CoreError(CoreErrorKind::SyncNoVault));
  SyncCursor cursor = *state.sync;
  std::set<std::string> known_names;
  change_ids_to_object_names(cursor.applied, known_names);
  std::uint64_t byte_budget = context.budgets.bytes;
  std::map<std::string, SyncVersion> remaining = cursor.notes;
  const bool indexed = cursor.revision_index && cursor.revision_index->version == 2;

  for (const Note& note : state.notes) {
    if (!note.id) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
    const std::string& note_id = *note.id;
    std::optional<SyncVersion> previous;
    if (auto found = remaining.find(note_id); found != remaining.end()) {
      previous = std::move(found->second);
      remaining.erase(found);
    }
    Note sealed = normalize_note_for_sync(note);
    auto digest = note_sync_digest(sealed);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (previous && previous->digest == *digest) continue;
    const std::vector<std::string> heads = version_heads(previous ? &*previous : nullptr);

    auto body = extract_inline_attachments(sealed.body, context, known_names, byte_budget);
    if (!body) return std::unexpected(std::move(body.error()));
    sealed.body = std::move(*body);
    if (sealed.history) {
      for (NoteVersion& version : *sealed.history) {
        auto version_body = extract_inline_attachments(version.body, context, known_names, byte_budget);
        if (!version_body) return std::unexpected(std::move(version_body.error()));
        version.body = std::move(*version_body);
      }
    }
    ChangeRecord record;
    record.note_id = note_id;
    if (previous) record.parent = previous->revision;
    record.parents = parents_member(heads);
    record.note = std::move(sealed);
    auto change_id = seal_change_record(context, record, known_names, byte_budget);
    if (!change_id) return std::unexpected(std::move(change_id.error()));
    cursor.applied.insert(*change_id);
    cursor.notes[note_id] = SyncVersion{note_id, *change_id, std::move(*digest), std::nullopt};
    if (indexed)
      cursor.revision_index->changes[*change_id] =
          RevisionIndexEntry{note_id, change_parent_ids(record), true};
  }

  // Notes the cursor knows and the device no longer has, by ascending id (the map's order).
  for (const auto& [note_id, version] : remaining) {
    const std::vector<std::string> heads = version_heads(&version);
    ChangeRecord record;
    record.note_id = version.note_id;
    record.parent = version.revision;
    record.parents = parents_member(heads);
    auto change_id = seal_change_record(context, record, known_names, byte_budget);
    if (!change_id) return std::unexpected(std::move(change_id.error()));
    cursor.applied.insert(*change_id);
    cursor.notes.erase(note_id);
    if (indexed)
      cursor.revision_index->changes[*change_id] =
          RevisionIndexEntry{version.note_id, change_parent_ids(record), false};
  }

  NotebookState result;
  result.notes = state.notes;
  result.sort = state.sort;
  result.sync = std::move(cursor);
  return result;
}

}  // namespace tarnix
