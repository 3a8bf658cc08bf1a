#include "core/sync/pull.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/labels.hpp"
#include "core/sync/attachment_scan.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/sync/inline_attachments.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/object_prefetch.hpp"
#include "core/sync/push.hpp"
#include "core/sync/resolve_heads.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/vault/canonical_json.hpp"

namespace tarnix {
namespace {

CoreError unavailable() {
  return CoreError(CoreErrorKind::SyncUnavailable);
}

bool index_usable(const SyncCursor& cursor) {
  if (!cursor.revision_index || cursor.revision_index->version != 2) return false;
  for (const auto& [note_id, version] : cursor.notes)
    if (version.note_id != note_id) return false;
  return true;
}

std::expected<ChangeRecord, CoreError> read_record(const SecureBytes& plaintext) {
  auto record = parse_change_record(plaintext);
  if (!record) return std::unexpected(core_error_from_json(record.error()));
  return std::move(*record);
}

std::optional<std::vector<std::string>> revisions_member(const std::vector<std::string>& heads) {
  if (heads.size() >= 2) return heads;
  return std::nullopt;
}

// Appends the ids of the blob references of a note's bodies not seen yet, in
// the order the restore meets them.
void add_blob_references(const Note& note, std::vector<std::string>& planned, std::set<std::string>& seen) {
  auto scan = [&](std::string_view body) {
    std::size_t from = 0;
    while (const auto match = find_blob_reference(body, from)) {
      from = match->end;
      std::string id(body.substr(match->value_begin, match->value_end - match->value_begin));
      if (seen.insert(id).second) planned.push_back(std::move(id));
    }
  };
  scan(note.body);
  if (note.history)
    for (const NoteVersion& version : *note.history) scan(version.body);
}

}  // namespace

std::expected<NotebookState, CoreError> pull_remote_changes(const SyncContext& context,
                                                            const NotebookState& state,
                                                            bool cursor_unchanged) {
  if (!state.sync) return std::unexpected(CoreError(CoreErrorKind::SyncNoVault));
  const SyncCursor& cursor = *state.sync;

  auto listing = context.store->list_sync_objects(SyncListScope::Changes);
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::map<std::string, std::string> listed;  // change id -> name, ascending
  for (const ListedObject& entry : *listing) {
    if (!is_hashed_object_name(entry.name, kChangeExtension)) continue;
    listed.emplace(entry.name.substr(0, kObjectIdLength), entry.name);
  }
  listing->clear();

  if (cursor.applied.size() > listed.size()) return std::unexpected(unavailable());
  for (const std::string& id : cursor.applied)
    if (!listed.contains(id)) return std::unexpected(unavailable());

  const bool usable = index_usable(cursor);
  if (usable && cursor_unchanged && listed.size() == cursor.applied.size()) return state;

  std::uint64_t byte_budget = context.budgets.bytes;
  std::uint64_t plaintext_budget = context.budgets.plaintext;
  std::optional<CheckpointNotes> memo;
  std::unordered_map<std::string, RevisionIndexEntry> graph;
  std::unordered_map<std::string, Note> pending;
  std::map<std::string, std::string> seeds;
  std::map<std::string, RevisionIndexEntry> indexed;

  if (usable) {
    seeds = cursor.revision_index->seeds;
    for (const auto& [seed, note_id] : seeds) graph[seed] = RevisionIndexEntry{note_id, {}, true};
    indexed = cursor.revision_index->changes;
    for (const auto& [id, entry] : indexed) {
      if (!listed.contains(id)) return std::unexpected(unavailable());
      graph[id] = entry;
    }
  } else {
    auto checkpoint = load_remote_checkpoint(context, memo);
    if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
    for (const auto& [note_id, note] : *checkpoint) {
      const std::string seed = seed_revision_id(context, cursor.checkpoint, note_id);
      seeds[seed] = note_id;
      graph[seed] = RevisionIndexEntry{note_id, {}, true};
    }
  }

  // Learn the records the index does not hold yet, in ascending id order;
  // with a runner they are read ahead while the ones before them are learned.
  std::optional<ObjectPrefetch> records_ahead;
  if (context.runner) {
    PrefetchPlan plan{labels::kSyncChangeLabel, kChangeObjectLimit, {}, std::nullopt};
    for (const auto& [id, name] : listed)
      if (!indexed.contains(id)) plan.objects.emplace_back(id, name);
    if (!plan.objects.empty()) records_ahead.emplace(context, std::move(plan), byte_budget);
  }
  for (const auto& [id, name] : listed) {
    if (indexed.contains(id)) continue;
    std::optional<PrefetchedObject> ahead = records_ahead ? records_ahead->take(id) : std::nullopt;
    auto plaintext =
        ahead
            ? finish_prefetched_object(context, std::move(*ahead), labels::kSyncChangeLabel, id, byte_budget)
            : fetch_sync_object(context, name, labels::kSyncChangeLabel, id, kChangeObjectLimit,
                                /*read_cache=*/true, byte_budget);
    if (!plaintext) return std::unexpected(std::move(plaintext.error()));
    auto record = read_record(*plaintext);
    if (!record) return std::unexpected(std::move(record.error()));
    const bool applied = cursor.applied.contains(id);
    if (!applied) {
      if (plaintext_budget < plaintext->size())
        return std::unexpected(CoreError(CoreErrorKind::SyncBudgetExceeded));
      plaintext_budget -= plaintext->size();
    }
    RevisionIndexEntry entry{record->note_id, change_parent_ids(*record), record->note.has_value()};
    indexed[id] = entry;
    graph[id] = std::move(entry);
    if (record->note && !applied) pending.emplace(id, std::move(*record->note));
  }
  records_ahead.reset();

  // Every parent is a known revision of the same note.
  std::unordered_set<std::string> referenced;
  for (const auto& [id, entry] : graph) {
    for (const std::string& parent : entry.parents) {
      const auto found = graph.find(parent);
      if (found == graph.end() || found->second.note_id != entry.note_id)
        return std::unexpected(unavailable());
      referenced.insert(parent);
    }
  }
  std::map<std::string, std::vector<std::string>> heads_by_note;
  for (const auto& [id, entry] : graph)
    if (!referenced.contains(id)) heads_by_note[entry.note_id].push_back(id);
  for (auto& [note_id, heads] : heads_by_note) std::sort(heads.begin(), heads.end());

  std::unordered_map<std::string, const Note*> local_notes;
  for (const Note& note : state.notes)
    if (note.id) local_notes.emplace(*note.id, &note);
  std::unordered_map<std::string, std::string> base_revisions;
  for (const auto& [note_id, version] : cursor.notes) {
    if (version.revisions && version.revisions->size() >= 2) continue;
    if (local_notes.contains(note_id)) base_revisions[version.revision] = note_id;
  }

  // The unchanged shortcut of a note: the device's copy stands for its heads.
  auto unchanged = [&](const std::string& note_id, const std::vector<std::string>& heads) {
    const auto known = cursor.notes.find(note_id);
    return known != cursor.notes.end() && local_notes.contains(note_id) &&
           version_heads(&known->second) == heads;
  };
  std::optional<ObjectPrefetch> blobs_ahead;
  if (context.runner) {
    std::vector<std::string> planned;
    std::set<std::string> seen;
    for (const auto& [note_id, heads] : heads_by_note) {
      if (unchanged(note_id, heads)) continue;
      for (const std::string& h : heads) {
        const auto waiting = pending.find(h);
        if (!graph.at(h).has_note || waiting == pending.end()) continue;
        if (const auto base = base_revisions.find(h);
            base != base_revisions.end() && local_notes.contains(base->second))
          continue;
        if (seeds.contains(h)) continue;
        add_blob_references(waiting->second, planned, seen);
      }
    }
    if (!planned.empty()) {
      PrefetchPlan plan{labels::kSyncAttachmentLabel, kBlobObjectLimit, {}, plaintext_budget};
      for (std::string& id : planned) {
        std::string name = blob_object_name(id);
        plan.objects.emplace_back(std::move(id), std::move(name));
      }
      blobs_ahead.emplace(context, std::move(plan), byte_budget);
    }
  }

  std::map<std::string, Note> current;  // note id -> current note
  std::map<std::string, SyncVersion> versions;
  for (const auto& [note_id, heads] : heads_by_note) {
    std::vector<std::string> note_heads;
    for (const std::string& h : heads)
      if (graph.at(h).has_note) note_heads.push_back(h);
    if (note_heads.empty()) continue;  // deleted everywhere

    if (unchanged(note_id, heads)) {
      const auto known = cursor.notes.find(note_id);
      const auto local = local_notes.find(note_id);
      Note note = normalize_note_for_sync(*local->second);
      note.id = note_id;
      auto digest = note_sync_digest(note);
      if (!digest) return std::unexpected(std::move(digest.error()));
      versions[note_id] =
          SyncVersion{note_id, known->second.revision, std::move(*digest), revisions_member(heads)};
      current[note_id] = std::move(note);
      continue;
    }

    std::vector<HeadCandidate> candidates;
    candidates.reserve(note_heads.size());
    for (const std::string& h : note_heads) {
      if (const auto base = base_revisions.find(h); base != base_revisions.end()) {
        if (const auto own = local_notes.find(base->second); own != local_notes.end()) {
          candidates.push_back({h, normalize_note_for_sync(*own->second)});
          continue;
        }
      }
      if (seeds.contains(h)) {
        auto checkpoint = load_remote_checkpoint(context, memo);
        if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
        const auto found = checkpoint->find(note_id);
        if (found == checkpoint->end()) return std::unexpected(unavailable());
        candidates.push_back({h, normalize_note_for_sync(found->second)});
        continue;
      }
      Note note;
      if (auto waiting = pending.find(h); waiting != pending.end()) {
        note = std::move(waiting->second);
        pending.erase(waiting);
      } else {
        const auto name_found = listed.find(h);
        const std::string name = name_found != listed.end() ? name_found->second : change_object_name(h);
        auto plaintext = fetch_sync_object(context, name, labels::kSyncChangeLabel, h, kChangeObjectLimit,
                                           /*read_cache=*/true, byte_budget);
        if (!plaintext) return std::unexpected(std::move(plaintext.error()));
        auto record = read_record(*plaintext);
        if (!record) return std::unexpected(std::move(record.error()));
        if (!record->note) return std::unexpected(unavailable());
        note = std::move(*record->note);
      }
      auto restored = inline_note_attachments(context, note, byte_budget, plaintext_budget,
                                              blobs_ahead ? &*blobs_ahead : nullptr);
      if (!restored) return std::unexpected(std::move(restored.error()));
      candidates.push_back({h, normalize_note_for_sync(*restored)});
    }

    auto resolved = resolve_note_heads(note_id, candidates);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    resolved->note.id = note_id;
    auto digest = note_sync_digest(resolved->note);
    if (!digest) return std::unexpected(std::move(digest.error()));
    versions[note_id] = SyncVersion{note_id, resolved->winner, std::move(*digest), revisions_member(heads)};
    current[note_id] = std::move(resolved->note);
  }

  NotebookState result;
  result.sort = state.sort;
  std::set<std::string> placed;
  for (const Note& note : state.notes) {
    if (!note.id) continue;
    auto found = current.find(*note.id);
    if (found == current.end() || placed.contains(*note.id)) continue;
    placed.insert(*note.id);
    result.notes.push_back(std::move(found->second));
  }
  std::vector<Note> newcomers;
  for (auto& [note_id, note] : current)
    if (!placed.contains(note_id)) newcomers.push_back(std::move(note));
  std::sort(newcomers.begin(), newcomers.end(), [](const Note& a, const Note& b) {
    if (a.created != b.created) return a.created < b.created;
    return *a.id < *b.id;
  });
  for (Note& note : newcomers) result.notes.push_back(std::move(note));

  SyncCursor next;
  next.checkpoint = cursor.checkpoint;
  for (const auto& [id, name] : listed) next.applied.insert(id);
  next.notes = std::move(versions);
  next.revision_index = RevisionIndex{2, std::move(seeds), std::move(indexed)};
  result.sync = std::move(next);
  return result;
}

}  // namespace tarnix
