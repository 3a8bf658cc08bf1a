#include "core/sync/push.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "core/json/writer.hpp"
#include "core/labels.hpp"
#include "core/sync/change_writer.hpp"
#include "core/sync/inline_attachments.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/own_changes.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/vault/seal.hpp"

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

void advance_cursor_past_change(SyncCursor& cursor, const std::string& change_id, const std::string& note_key,
                                const std::string& record_note_id, std::vector<std::string> parents,
                                const std::optional<std::string>& digest) {
  cursor.applied.insert(change_id);
  if (digest)
    cursor.notes[note_key] = SyncVersion{note_key, change_id, *digest, std::nullopt};
  else
    cursor.notes.erase(note_key);
  if (cursor.revision_index && cursor.revision_index->version == 2)
    cursor.revision_index->changes[change_id] =
        RevisionIndexEntry{record_note_id, std::move(parents), digest.has_value()};
}

namespace {

StoreStep record_step(const SyncContext& context, const ChangeRecord& record) {
  StoreStep step;
  // The canonical bytes hold note text: they go into zeroing storage, and
  // the value tree and the text written at its final size are zeroed.
  json::Value tree = change_record_to_value(record);
  std::string text;
  text.reserve(json::canonical_json_size(tree, /*escape_slash=*/true));
  json::write_canonical_json(tree, /*escape_slash=*/true, text);
  json::wipe_value(tree);
  step.content = SecureString(text);
  secure_zero(text.data(), text.capacity());
  step.object_id = derive_object_id(context.vault_key, step.content.bytes(), labels::kSyncChangeLabel);
  step.name = change_object_name(step.object_id);
  step.kind_label = labels::kSyncChangeLabel;
  step.size_limit = kChangeObjectLimit;
  return step;
}

// Moves the quoted data URLs of `body` into blob stores of `change`.
void move_attachments(const SyncContext& context, std::string& body, PlannedChange& change) {
  ExtractedBody extracted = plan_inline_attachments(body, context.vault_key);
  // The copy's text with the data URLs in it is zeroed before it is replaced.
  secure_zero(body.data(), body.capacity());
  for (InlineBlob& blob : extracted.blobs) {
    StoreStep step;
    step.name = blob_object_name(blob.blob_id);
    step.kind_label = labels::kSyncAttachmentLabel;
    step.object_id = std::move(blob.blob_id);
    step.size_limit = kBlobObjectLimit;
    step.content = std::move(blob.content);
    change.blobs.push_back(std::move(step));
  }
  body = std::move(extracted.body);
}

// Notes planned together hold about this much text.
constexpr std::uint64_t kPlanChunkBytes = 32ULL << 20;

std::uint64_t note_text_size(const Note& note) {
  std::uint64_t size = note.title.size() + note.body.size();
  if (note.history)
    for (const NoteVersion& version : *note.history) size += version.title.size() + version.body.size();
  return size;
}

}  // namespace

NotePlan plan_note_change(const SyncContext& context, const Note& note,
                          const std::optional<SyncVersion>& previous) {
  const std::string& note_id = *note.id;
  // The digest is of the normalised note; an unchanged note is not copied.
  auto digest = note_sync_digest(note);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (previous && previous->digest == *digest) return std::nullopt;
  const std::vector<std::string> heads = version_heads(previous ? &*previous : nullptr);
  Note sealed = normalize_note_for_sync(note);

  PlannedChange change;
  move_attachments(context, sealed.body, change);
  if (sealed.history)
    for (NoteVersion& version : *sealed.history) move_attachments(context, version.body, change);
  ChangeRecord record;
  record.note_id = note_id;
  if (previous) record.parent = previous->revision;
  record.parents = parents_member(heads);
  record.note = std::move(sealed);
  change.record = record_step(context, record);
  // The record's copy of the note is plaintext: the sealed content holds it now.
  wipe_note(*record.note);
  // A change that cannot be stored would fail this run and every one after
  // it: said here, with the note's title, before anything is stored.
  bool fits = change.record.content.size() <= kChangeObjectLimit - kSealOverhead;
  for (const StoreStep& blob : change.blobs)
    fits = fits && blob.content.size() <= kBlobObjectLimit - kSealOverhead;
  if (!fits) return std::unexpected(CoreError(CoreErrorKind::ObjectTooLarge, note.title));
  change.note_id = note_id;
  change.record_note_id = note_id;
  change.digest = std::move(*digest);
  change.parents = change_parent_ids(record);
  return change;
}

namespace {

// Notes planned together: their previous versions, their plans (filled in
// by plan_chunk) and a failure found while taking them, which comes after them.
struct NoteChunk {
  std::vector<const Note*> notes;
  std::vector<std::optional<SyncVersion>> previous;
  std::vector<NotePlan> plans;
  std::optional<CoreError> failure;
};

// A changed note, with its plan while it is kept for its store.
struct ChangedNote {
  const Note* note;
  std::optional<SyncVersion> previous;
  std::string change_id;
  std::optional<PlannedChange> plan;
};

void plan_chunk(const SyncContext& context, NoteChunk& chunk) {
  chunk.plans.resize(chunk.notes.size());
  if (context.runner && chunk.notes.size() > 1) {
    std::vector<std::function<void()>> jobs;
    for (std::size_t k = 0; k < chunk.notes.size(); ++k)
      jobs.emplace_back(
          [&, k] { chunk.plans[k] = plan_note_change(context, *chunk.notes[k], chunk.previous[k]); });
    context.runner->run_all(jobs);
  } else {
    for (std::size_t k = 0; k < chunk.notes.size(); ++k)
      chunk.plans[k] = plan_note_change(context, *chunk.notes[k], chunk.previous[k]);
  }
}

}  // namespace

std::expected<std::string, CoreError> seal_change_record(const SyncContext& context,
                                                         const ChangeRecord& record,
                                                         std::set<std::string>& known_names,
                                                         std::uint64_t& byte_budget) {
  const StoreStep step = record_step(context, record);
  auto stored = seal_and_put_object(context, step.content.bytes(), step.name, step.kind_label, step.object_id,
                                    step.size_limit, known_names, byte_budget);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return step.object_id;
}

std::expected<NotebookState, CoreError> push_local_changes(const SyncContext& context,
                                                           const NotebookState& state, OwnChangesTake* took) {
  if (!state.sync) return std::unexpected(CoreError(CoreErrorKind::SyncNoVault));
  SyncCursor cursor = *state.sync;
  // Records a dead run stored are this device's own: its changes build on them.
  if (auto taken = take_own_changes(context, state.own_changes, state, cursor, took); !taken)
    return std::unexpected(std::move(taken.error()));
  std::set<std::string> known_names;
  change_ids_to_object_names(cursor.applied, known_names);
  std::map<std::string, SyncVersion> remaining = cursor.notes;

  // Every note is planned first (a chunk at a time; with a runner, in
  // parallel), so that the ids of all the records are noted in the vault
  // before the first of them is stored. The plans are kept up to about one
  // chunk of text; the changes past that are planned again when their turn
  // to be stored comes, so memory does not grow with the push.
  const std::size_t chunk_notes = context.runner ? 16 * context.runner->limit() : 1;
  std::size_t next = 0;
  auto take_chunk = [&] {
    NoteChunk chunk;
    std::uint64_t chunk_bytes = 0;
    while (next < state.notes.size() && chunk.notes.size() < chunk_notes && chunk_bytes < kPlanChunkBytes) {
      const Note& note = state.notes[next++];
      if (!note.id) {
        chunk.failure = CoreError(CoreErrorKind::SyncInvalidRevision);
        break;
      }
      std::optional<SyncVersion>& version = chunk.previous.emplace_back();
      if (auto found = remaining.find(*note.id); found != remaining.end()) {
        version = std::move(found->second);
        remaining.erase(found);
      }
      chunk.notes.push_back(&note);
      chunk_bytes += note_text_size(note);
    }
    return chunk;
  };
  std::vector<ChangedNote> changed;
  std::vector<std::string> noted;
  // A failure found while planning comes after the stores of the changes before it.
  std::optional<CoreError> failure;
  std::uint64_t kept_bytes = 0;
  while (!failure && next < state.notes.size()) {
    NoteChunk chunk = take_chunk();
    plan_chunk(context, chunk);
    for (std::size_t k = 0; k < chunk.plans.size(); ++k) {
      NotePlan& plan = chunk.plans[k];
      if (!plan) {
        failure = std::move(plan.error());
        break;
      }
      if (!*plan) continue;  // unchanged
      PlannedChange& change = **plan;
      noted.push_back(change.record.object_id);
      ChangedNote entry{chunk.notes[k], std::move(chunk.previous[k]), change.record.object_id, std::nullopt};
      const std::uint64_t size = note_text_size(*chunk.notes[k]);
      if (changed.empty() || kept_bytes + size <= kPlanChunkBytes) {
        kept_bytes += size;
        entry.plan = std::move(change);
      }
      changed.push_back(std::move(entry));
    }
    if (!failure && chunk.failure) failure = std::move(chunk.failure);
  }

  // Notes the cursor knows and the device no longer has, by ascending id (the map's order).
  std::vector<PlannedChange> deletions;
  if (!failure) {
    for (const auto& [note_id, version] : remaining) {
      const std::vector<std::string> heads = version_heads(&version);
      ChangeRecord record;
      record.note_id = version.note_id;
      record.parent = version.revision;
      record.parents = parents_member(heads);
      PlannedChange change;
      change.record = record_step(context, record);
      change.note_id = note_id;
      change.record_note_id = version.note_id;
      change.parents = change_parent_ids(record);
      noted.push_back(change.record.object_id);
      deletions.push_back(std::move(change));
    }
  }
  if (!noted.empty() && context.note_own_changes) {
    if (auto written = context.note_own_changes(noted); !written)
      return std::unexpected(std::move(written.error()));
  }

  // Advances the cursor past each change once it is stored, in order.
  ChangeWriter writer(context, std::move(known_names), context.budgets.bytes, [&](const PlannedChange& c) {
    advance_cursor_past_change(cursor, c.record.object_id, c.note_id, c.record_note_id, c.parents, c.digest);
  });
  for (std::size_t k = 0; k < changed.size();) {
    if (changed[k].plan) {
      auto queued = writer.add(std::move(*changed[k].plan));
      if (!queued) return std::unexpected(std::move(queued.error()));
      ++k;
      continue;
    }
    // The changes planned again together, as many as a chunk holds.
    NoteChunk chunk;
    std::vector<std::size_t> entries;
    std::uint64_t chunk_bytes = 0;
    for (; k < changed.size() && !changed[k].plan && chunk.notes.size() < chunk_notes &&
           chunk_bytes < kPlanChunkBytes;
         ++k) {
      chunk.notes.push_back(changed[k].note);
      chunk.previous.push_back(changed[k].previous);
      chunk_bytes += note_text_size(*changed[k].note);
      entries.push_back(k);
    }
    plan_chunk(context, chunk);
    for (std::size_t j = 0; j < entries.size(); ++j) {
      NotePlan& plan = chunk.plans[j];
      // The notes are the ones planned before: the plan is the same.
      if (!plan || !*plan || (*plan)->record.object_id != changed[entries[j]].change_id)
        return std::unexpected(plan ? CoreError(CoreErrorKind::SyncInvalidRevision)
                                    : std::move(plan.error()));
      auto queued = writer.add(std::move(**plan));
      if (!queued) return std::unexpected(std::move(queued.error()));
    }
  }
  if (failure) {
    auto stored = writer.finish();
    if (!stored) return std::unexpected(std::move(stored.error()));
    return std::unexpected(std::move(*failure));
  }
  for (PlannedChange& change : deletions) {
    auto queued = writer.add(std::move(change));
    if (!queued) return std::unexpected(std::move(queued.error()));
  }
  auto stored = writer.finish();
  if (!stored) return std::unexpected(std::move(stored.error()));

  NotebookState result;
  result.notes = state.notes;
  result.sort = state.sort;
  result.sync = std::move(cursor);
  return result;
}

}  // namespace tarnix
