#include "core/sync/pull.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "core/vault/unicode_text.hpp"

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

// A note's title as the notes list shows it: trimmed, or when nothing is
// left, the time the note was made.
std::string title_as_shown(const Note& note) {
  const std::string_view title = unicode::trim_white_space(note.title);
  if (!title.empty()) return std::string(title);
  const auto made = std::chrono::system_clock::time_point(std::chrono::milliseconds(note.created));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(made);
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) return "Unknown";
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%x, %X", &parts);
  return n > 0 ? std::string(text, n) : std::string("Unknown");
}

// The note a pull that brought nothing stopped at.
struct StuckNote {
  std::string id;
  std::string title;  // as shown
};

// One pull. With `focus`, only the records of that note are learned and
// charged; the others are left for a later pull. When the budgets let not
// even one note through, `stuck` names the note it stopped at.
std::expected<NotebookState, CoreError> pull_once(const SyncContext& context, const NotebookState& state,
                                                  bool cursor_unchanged, const std::string* focus,
                                                  PullRemainder* remainder, std::optional<StuckNote>& stuck) {
  if (remainder) *remainder = {};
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

  std::unordered_map<std::string, const Note*> local_notes;
  for (const Note& note : state.notes)
    if (note.id) local_notes.emplace(*note.id, &note);

  // Learn the records the index does not hold yet, in ascending id order;
  // with a runner they are read ahead while the ones before them are learned.
  // Once a record does not fit the budgets, it and every record after it are
  // left for the next pull.
  std::optional<ObjectPrefetch> records_ahead;
  if (context.runner) {
    PrefetchPlan plan{labels::kSyncChangeLabel, kChangeObjectLimit, {}, std::nullopt};
    for (const auto& [id, name] : listed)
      if (!indexed.contains(id)) plan.objects.emplace_back(id, name);
    if (!plan.objects.empty()) records_ahead.emplace(context, std::move(plan), byte_budget);
  }
  std::set<std::string> unlearned;                                 // listed, left for a later pull
  std::map<std::string, std::vector<std::string>> learned_by_note;  // note id -> records learned now
  // The title a note has on this device, or else in a record of it.
  auto stuck_note = [&](const std::string& note_id, const Note* incoming) -> std::optional<StuckNote> {
    if (const auto local = local_notes.find(note_id); local != local_notes.end())
      return StuckNote{note_id, title_as_shown(*local->second)};
    if (incoming) return StuckNote{note_id, title_as_shown(*incoming)};
    return StuckNote{note_id, {}};
  };
  std::optional<StuckNote> unfit;  // the note whose record first did not fit
  bool stopped = false;            // a record did not fit: no later one is learned
  for (const auto& [id, name] : listed) {
    if (indexed.contains(id)) continue;
    const bool applied = cursor.applied.contains(id);
    // A record the cursor counts as applied cannot be left out: notes stand on it.
    if (stopped && !applied) {
      unlearned.insert(id);
      continue;
    }
    std::optional<PrefetchedObject> ahead = records_ahead ? records_ahead->take(id) : std::nullopt;
    auto plaintext =
        ahead
            ? finish_prefetched_object(context, std::move(*ahead), labels::kSyncChangeLabel, id, byte_budget)
            : fetch_sync_object(context, name, labels::kSyncChangeLabel, id, kChangeObjectLimit,
                                /*read_cache=*/true, byte_budget);
    if (!plaintext) {
      if (plaintext.error().kind != CoreErrorKind::SyncBudgetExceeded || applied)
        return std::unexpected(std::move(plaintext.error()));
      unlearned.insert(id);
      stopped = true;
      continue;
    }
    auto record = read_record(*plaintext);
    if (!record) return std::unexpected(std::move(record.error()));
    if (!applied && focus && record->note_id != *focus) {
      unlearned.insert(id);
      continue;
    }
    if (!applied) {
      if (plaintext_budget < plaintext->size()) {
        unlearned.insert(id);
        stopped = true;
        unfit = stuck_note(record->note_id, record->note ? &*record->note : nullptr);
        continue;
      }
      plaintext_budget -= plaintext->size();
      learned_by_note[record->note_id].push_back(id);
    }
    RevisionIndexEntry entry{record->note_id, change_parent_ids(*record), record->note.has_value()};
    indexed[id] = entry;
    graph[id] = std::move(entry);
    if (record->note && !applied) pending.emplace(id, std::move(*record->note));
  }
  records_ahead.reset();

  // A note held back keeps what the cursor knew of it: the records learned
  // for it now leave the graph and the index again. Records of one note name
  // only records of that note as parents, so what stays is complete.
  std::set<std::string> held;
  auto hold_note = [&](const std::string& note_id) {
    held.insert(note_id);
    const auto learned = learned_by_note.find(note_id);
    if (learned == learned_by_note.end()) return;
    for (const std::string& id : learned->second) {
      graph.erase(id);
      indexed.erase(id);
      pending.erase(id);
    }
    learned_by_note.erase(learned);
  };
  if (!unlearned.empty()) {
    std::set<std::string> waiting_for_parents;
    for (const auto& [note_id, ids] : learned_by_note)
      for (const std::string& id : ids)
        for (const std::string& parent : graph.at(id).parents)
          if (unlearned.contains(parent)) waiting_for_parents.insert(note_id);
    for (const std::string& note_id : waiting_for_parents) {
      if (!unfit) {
        const std::string& some = learned_by_note.at(note_id).front();
        const auto waiting = pending.find(some);
        unfit = stuck_note(note_id, waiting != pending.end() ? &waiting->second : nullptr);
      }
      hold_note(note_id);
    }
  }

  // Every parent is a known revision of the same note.
  std::unordered_set<std::string> referenced;
  std::unordered_map<std::string, std::vector<std::string>> revisions_by_note;
  for (const auto& [id, entry] : graph) {
    revisions_by_note[entry.note_id].push_back(id);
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
  // The heads of one note among the revisions still in the graph.
  auto heads_now = [&](const std::string& note_id) {
    std::vector<std::string> members;
    for (const std::string& id : revisions_by_note[note_id])
      if (graph.contains(id)) members.push_back(id);
    std::unordered_set<std::string> parents;
    for (const std::string& id : members)
      for (const std::string& parent : graph.at(id).parents) parents.insert(parent);
    std::vector<std::string> heads;
    for (const std::string& id : members)
      if (!parents.contains(id)) heads.push_back(id);
    std::sort(heads.begin(), heads.end());
    return heads;
  };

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
  // One note from its heads; nothing when every head is a deletion.
  auto build_note = [&](const std::string& note_id,
                        const std::vector<std::string>& heads) -> std::expected<void, CoreError> {
    std::vector<std::string> note_heads;
    for (const std::string& h : heads)
      if (graph.at(h).has_note) note_heads.push_back(h);
    if (note_heads.empty()) return {};  // deleted everywhere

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
      return {};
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
      // The pending note stays until the note is built: a note held back
      // names it, and a note built again after holding back no longer needs it.
      Note note;
      if (auto waiting = pending.find(h); waiting != pending.end()) {
        note = waiting->second;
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
    for (const std::string& h : note_heads) pending.erase(h);

    auto resolved = resolve_note_heads(note_id, candidates);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    resolved->note.id = note_id;
    auto digest = note_sync_digest(resolved->note);
    if (!digest) return std::unexpected(std::move(digest.error()));
    versions[note_id] = SyncVersion{note_id, resolved->winner, std::move(*digest), revisions_member(heads)};
    current[note_id] = std::move(resolved->note);
    return {};
  };

  std::optional<StuckNote> first_held;  // the first note held back for the budgets
  for (const auto& [note_id, listed_heads] : heads_by_note) {
    const std::vector<std::string> heads = held.contains(note_id) ? heads_now(note_id) : listed_heads;
    auto built = build_note(note_id, heads);
    if (built) continue;
    const bool over_budget = built.error().kind == CoreErrorKind::SyncBudgetExceeded;
    if (!over_budget || !learned_by_note.contains(note_id)) return std::unexpected(std::move(built.error()));
    // Left for the next pull as the device holds it.
    if (!first_held) {
      const Note* incoming = nullptr;
      for (const std::string& h : heads)
        if (const auto waiting = pending.find(h); waiting != pending.end() && !incoming)
          incoming = &waiting->second;
      first_held = stuck_note(note_id, incoming);
    }
    hold_note(note_id);
    auto kept = build_note(note_id, heads_now(note_id));
    if (!kept) return std::unexpected(std::move(kept.error()));
  }
  std::size_t left = 0;
  for (const auto& [id, name] : listed) left += indexed.contains(id) ? 0 : 1;
  if (left > 0) {
    const bool progress =
        std::ranges::any_of(indexed, [&](const auto& entry) { return !cursor.applied.contains(entry.first); });
    // Not even one note fits: every run would stop at the same place.
    if (!progress) {
      stuck = first_held ? first_held : unfit;
      return std::unexpected(
          CoreError(CoreErrorKind::SyncBudgetExceeded, stuck ? stuck->title : std::string()));
    }
  }
  if (remainder) remainder->change_records = left;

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
  // Every listed record the pull learned, and none it left for later.
  for (const auto& [id, entry] : indexed) next.applied.insert(id);
  next.notes = std::move(versions);
  next.revision_index = RevisionIndex{2, std::move(seeds), std::move(indexed)};
  result.sync = std::move(next);
  return result;
}

}  // namespace

std::expected<NotebookState, CoreError> pull_remote_changes(const SyncContext& context,
                                                            const NotebookState& state,
                                                            bool cursor_unchanged, PullRemainder* remainder) {
  std::optional<StuckNote> stuck;
  auto pulled = pull_once(context, state, cursor_unchanged, nullptr, remainder, stuck);
  if (pulled || !stuck) return pulled;
  // Not one note got through beside the others' records: the note the pull
  // stopped at gets the budgets to itself. Only when it alone passes them
  // does the run fail, naming it.
  std::optional<StuckNote> alone;
  return pull_once(context, state, cursor_unchanged, &stuck->id, remainder, alone);
}

}  // namespace tarnix
