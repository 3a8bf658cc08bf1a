#include "core/sync/pull.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/labels.hpp"
#include "core/sync/attachment_scan.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/sync/inline_attachments.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/object_prefetch.hpp"
#include "core/sync/pull_run.hpp"
#include "core/sync/push.hpp"
#include "core/sync/resolve_heads.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/vault/canonical_json.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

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

CoreError PullRun::unavailable() {
  return CoreError(CoreErrorKind::SyncUnavailable);
}

std::expected<ChangeRecord, CoreError> PullRun::read_record(const SecureBytes& plaintext) {
  auto record = parse_change_record(plaintext);
  if (!record) return std::unexpected(core_error_from_json(record.error()));
  return std::move(*record);
}

std::expected<ListedChanges, CoreError> PullRun::list_change_records(const SyncContext& context,
                                                                     const SyncCursor& cursor) {
  auto listing = context.store->list_sync_objects(SyncListScope::Changes);
  if (!listing) return std::unexpected(std::move(listing.error()));
  ListedChanges listed;
  for (const ListedObject& entry : *listing) {
    if (!is_hashed_object_name(entry.name, kChangeExtension)) continue;
    listed.emplace(entry.name.substr(0, kObjectIdLength), entry.name);
  }
  listing->clear();

  if (cursor.applied.size() > listed.size()) return std::unexpected(unavailable());
  for (const std::string& id : cursor.applied)
    if (!listed.contains(id)) return std::unexpected(unavailable());
  return listed;
}

bool PullRun::revision_index_usable(const SyncCursor& cursor) {
  if (!cursor.revision_index || cursor.revision_index->version != 2) return false;
  for (const auto& [note_id, version] : cursor.notes)
    if (version.note_id != note_id) return false;
  return true;
}

PullRun::PullRun(const SyncContext& context, const NotebookState& state, ListedChanges listed,
                 const std::string* focus)
    : context_(context),
      state_(state),
      cursor_(*state.sync),
      focus_(focus),
      listed_(std::move(listed)),
      byte_budget_(context.budgets.bytes),
      plaintext_budget_(context.budgets.plaintext) {
  for (const Note& note : state_.notes)
    if (note.id) local_notes_.emplace(*note.id, &note);
  for (const auto& [note_id, version] : cursor_.notes) {
    if (version.revisions && version.revisions->size() >= 2) continue;
    if (local_notes_.contains(note_id)) base_revisions_[version.revision] = note_id;
  }
}

std::expected<void, CoreError> PullRun::seed_graph(bool index_usable) {
  if (index_usable) {
    seeds_ = cursor_.revision_index->seeds;
    for (const auto& [seed, note_id] : seeds_) graph_[seed] = RevisionIndexEntry{note_id, {}, true};
    indexed_ = cursor_.revision_index->changes;
    for (const auto& [id, entry] : indexed_) {
      if (!listed_.contains(id)) return std::unexpected(unavailable());
      graph_[id] = entry;
    }
    return {};
  }
  auto checkpoint = load_remote_checkpoint(context_, memo_);
  if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
  for (const auto& [note_id, note] : *checkpoint) {
    const std::string seed = seed_revision_id(context_, cursor_.checkpoint, note_id);
    seeds_[seed] = note_id;
    graph_[seed] = RevisionIndexEntry{note_id, {}, true};
  }
  return {};
}

std::expected<void, CoreError> PullRun::learn_new_records() {
  std::optional<ObjectPrefetch> records_ahead;
  if (context_.runner) {
    PrefetchPlan plan{labels::kSyncChangeLabel, kChangeObjectLimit, {}, std::nullopt};
    for (const auto& [id, name] : listed_)
      if (!indexed_.contains(id)) plan.objects.emplace_back(id, name);
    if (!plan.objects.empty()) records_ahead.emplace(context_, std::move(plan), byte_budget_);
  }
  for (const auto& [id, name] : listed_) {
    if (indexed_.contains(id)) continue;
    const bool applied = cursor_.applied.contains(id);
    // Once a record did not fit, only records the cursor counts as applied
    // are still learned.
    if (stopped_ && !applied) {
      unlearned_.insert(id);
      continue;
    }
    std::optional<PrefetchedObject> ahead = records_ahead ? records_ahead->take(id) : std::nullopt;
    auto plaintext = ahead
                         ? finish_prefetched_object(context_, std::move(*ahead), labels::kSyncChangeLabel, id,
                                                    byte_budget_)
                         : fetch_sync_object(context_, name, labels::kSyncChangeLabel, id, kChangeObjectLimit,
                                             /*read_cache=*/true, byte_budget_);
    std::optional<ChangeRecord> record;
    if (plaintext) {
      auto read = read_record(*plaintext);
      if (!read) return std::unexpected(std::move(read.error()));
      record = std::move(*read);
      if (!applied && focus_ && record->note_id != *focus_) {
        unlearned_.insert(id);
        continue;
      }
    }
    auto fits = fits_budgets(plaintext, applied);
    if (!fits) return std::unexpected(std::move(fits.error()));
    if (!*fits) {
      unlearned_.insert(id);
      if (record) unfit_ = stuck_note(record->note_id, record->note ? &*record->note : nullptr);
      continue;
    }
    if (!applied) learned_by_note_[record->note_id].push_back(id);
    RevisionIndexEntry entry{record->note_id, change_parent_ids(*record), record->note.has_value()};
    indexed_[id] = entry;
    graph_[id] = std::move(entry);
    if (record->note && !applied) pending_.emplace(id, std::move(*record->note));
  }
  return {};
}

std::expected<bool, CoreError> PullRun::fits_budgets(std::expected<SecureBytes, CoreError>& plaintext,
                                                     bool applied) {
  if (!plaintext) {
    if (plaintext.error().kind != CoreErrorKind::SyncBudgetExceeded || applied)
      return std::unexpected(std::move(plaintext.error()));
    stopped_ = true;
    return false;
  }
  if (applied) return true;
  if (plaintext_budget_ < plaintext->size()) {
    stopped_ = true;
    return false;
  }
  plaintext_budget_ -= plaintext->size();
  return true;
}

void PullRun::hold_notes_waiting_for_parents() {
  if (unlearned_.empty()) return;
  std::set<std::string> waiting_for_parents;
  for (const auto& [note_id, ids] : learned_by_note_)
    for (const std::string& id : ids)
      for (const std::string& parent : graph_.at(id).parents)
        if (unlearned_.contains(parent)) waiting_for_parents.insert(note_id);
  for (const std::string& note_id : waiting_for_parents) {
    if (!unfit_) {
      const std::string& some = learned_by_note_.at(note_id).front();
      const auto waiting = pending_.find(some);
      unfit_ = stuck_note(note_id, waiting != pending_.end() ? &waiting->second : nullptr);
    }
    hold_note(note_id);
  }
}

void PullRun::hold_note(const std::string& note_id) {
  held_.insert(note_id);
  const auto learned = learned_by_note_.find(note_id);
  if (learned == learned_by_note_.end()) return;
  for (const std::string& id : learned->second) {
    graph_.erase(id);
    indexed_.erase(id);
    pending_.erase(id);
  }
  learned_by_note_.erase(learned);
}

StuckNote PullRun::stuck_note(const std::string& note_id, const Note* incoming) const {
  if (const auto local = local_notes_.find(note_id); local != local_notes_.end())
    return StuckNote{note_id, title_as_shown(*local->second)};
  if (incoming) return StuckNote{note_id, title_as_shown(*incoming)};
  return StuckNote{note_id, {}};
}

std::expected<void, CoreError> PullRun::find_heads() {
  std::unordered_set<std::string> referenced;
  for (const auto& [id, entry] : graph_) {
    revisions_by_note_[entry.note_id].push_back(id);
    for (const std::string& parent : entry.parents) {
      const auto found = graph_.find(parent);
      if (found == graph_.end() || found->second.note_id != entry.note_id)
        return std::unexpected(unavailable());
      referenced.insert(parent);
    }
  }
  for (const auto& [id, entry] : graph_)
    if (!referenced.contains(id)) heads_by_note_[entry.note_id].push_back(id);
  for (auto& [note_id, heads] : heads_by_note_) std::sort(heads.begin(), heads.end());
  return {};
}

std::vector<std::string> PullRun::heads_now(const std::string& note_id) {
  std::vector<std::string> members;
  for (const std::string& id : revisions_by_note_[note_id])
    if (graph_.contains(id)) members.push_back(id);
  std::unordered_set<std::string> parents;
  for (const std::string& id : members)
    for (const std::string& parent : graph_.at(id).parents) parents.insert(parent);
  std::vector<std::string> heads;
  for (const std::string& id : members)
    if (!parents.contains(id)) heads.push_back(id);
  std::sort(heads.begin(), heads.end());
  return heads;
}

bool PullRun::unchanged(const std::string& note_id, const std::vector<std::string>& heads) const {
  const auto known = cursor_.notes.find(note_id);
  return known != cursor_.notes.end() && local_notes_.contains(note_id) &&
         version_heads(&known->second) == heads;
}

void PullRun::read_blobs_ahead() {
  if (!context_.runner) return;
  std::vector<std::string> planned;
  std::set<std::string> seen;
  for (const auto& [note_id, heads] : heads_by_note_) {
    if (unchanged(note_id, heads)) continue;
    for (const std::string& h : heads) {
      const auto waiting = pending_.find(h);
      if (!graph_.at(h).has_note || waiting == pending_.end()) continue;
      if (const auto base = base_revisions_.find(h);
          base != base_revisions_.end() && local_notes_.contains(base->second))
        continue;
      if (seeds_.contains(h)) continue;
      add_blob_references(waiting->second, planned, seen);
    }
  }
  if (planned.empty()) return;
  PrefetchPlan plan{labels::kSyncAttachmentLabel, kBlobObjectLimit, {}, plaintext_budget_};
  for (std::string& id : planned) {
    std::string name = blob_object_name(id);
    plan.objects.emplace_back(std::move(id), std::move(name));
  }
  blobs_ahead_.emplace(context_, std::move(plan), byte_budget_);
}

std::expected<void, CoreError> PullRun::build_notes() {
  for (const auto& [note_id, listed_heads] : heads_by_note_) {
    const std::vector<std::string> heads = held_.contains(note_id) ? heads_now(note_id) : listed_heads;
    auto built = build_note(note_id, heads);
    if (built) continue;
    const bool over_budget = built.error().kind == CoreErrorKind::SyncBudgetExceeded;
    if (!over_budget || !learned_by_note_.contains(note_id)) return std::unexpected(std::move(built.error()));
    // Left for the next pull as the device holds it.
    if (!first_held_) {
      const Note* incoming = nullptr;
      for (const std::string& h : heads)
        if (const auto waiting = pending_.find(h); waiting != pending_.end() && !incoming)
          incoming = &waiting->second;
      first_held_ = stuck_note(note_id, incoming);
    }
    hold_note(note_id);
    auto kept = build_note(note_id, heads_now(note_id));
    if (!kept) return std::unexpected(std::move(kept.error()));
  }
  return {};
}

std::expected<void, CoreError> PullRun::build_note(const std::string& note_id,
                                                   const std::vector<std::string>& heads) {
  std::vector<std::string> note_heads;
  for (const std::string& h : heads)
    if (graph_.at(h).has_note) note_heads.push_back(h);
  if (note_heads.empty()) return {};  // deleted everywhere

  if (unchanged(note_id, heads)) return keep_device_copy(note_id, heads);

  std::vector<HeadCandidate> candidates;
  candidates.reserve(note_heads.size());
  for (const std::string& h : note_heads) {
    auto note = head_note(note_id, h);
    if (!note) return std::unexpected(std::move(note.error()));
    candidates.push_back({h, std::move(*note)});
  }
  for (const std::string& h : note_heads) pending_.erase(h);

  auto resolved = resolve_note_heads(note_id, candidates);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  resolved->note.id = note_id;
  auto digest = note_sync_digest(resolved->note);
  if (!digest) return std::unexpected(std::move(digest.error()));
  versions_[note_id] = SyncVersion{note_id, resolved->winner, std::move(*digest), revisions_member(heads)};
  current_[note_id] = std::move(resolved->note);
  return {};
}

std::expected<void, CoreError> PullRun::keep_device_copy(const std::string& note_id,
                                                         const std::vector<std::string>& heads) {
  const auto known = cursor_.notes.find(note_id);
  const auto local = local_notes_.find(note_id);
  Note note = normalize_note_for_sync(*local->second);
  note.id = note_id;
  auto digest = note_sync_digest(note);
  if (!digest) return std::unexpected(std::move(digest.error()));
  versions_[note_id] =
      SyncVersion{note_id, known->second.revision, std::move(*digest), revisions_member(heads)};
  current_[note_id] = std::move(note);
  return {};
}

std::expected<Note, CoreError> PullRun::head_note(const std::string& note_id, const std::string& head) {
  if (const auto base = base_revisions_.find(head); base != base_revisions_.end()) {
    if (const auto own = local_notes_.find(base->second); own != local_notes_.end())
      return normalize_note_for_sync(*own->second);
  }
  if (seeds_.contains(head)) {
    auto checkpoint = load_remote_checkpoint(context_, memo_);
    if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
    const auto found = checkpoint->find(note_id);
    if (found == checkpoint->end()) return std::unexpected(unavailable());
    return normalize_note_for_sync(found->second);
  }
  // The pending note stays until the note is built: a note held back names
  // it, and a note built again after holding back no longer needs it.
  Note note;
  if (auto waiting = pending_.find(head); waiting != pending_.end()) {
    note = waiting->second;
  } else {
    const auto name_found = listed_.find(head);
    const std::string name = name_found != listed_.end() ? name_found->second : change_object_name(head);
    auto plaintext = fetch_sync_object(context_, name, labels::kSyncChangeLabel, head, kChangeObjectLimit,
                                       /*read_cache=*/true, byte_budget_);
    if (!plaintext) return std::unexpected(std::move(plaintext.error()));
    auto record = read_record(*plaintext);
    if (!record) return std::unexpected(std::move(record.error()));
    if (!record->note) return std::unexpected(unavailable());
    note = std::move(*record->note);
  }
  auto restored = inline_note_attachments(context_, note, byte_budget_, plaintext_budget_,
                                          blobs_ahead_ ? &*blobs_ahead_ : nullptr);
  if (!restored) return std::unexpected(std::move(restored.error()));
  return normalize_note_for_sync(*restored);
}

std::expected<std::size_t, CoreError> PullRun::records_left(std::optional<StuckNote>& stuck) const {
  std::size_t left = 0;
  for (const auto& [id, name] : listed_) left += indexed_.contains(id) ? 0 : 1;
  if (left > 0) {
    const bool progress = std::ranges::any_of(
        indexed_, [&](const auto& entry) { return !cursor_.applied.contains(entry.first); });
    // Not even one note fits: every run would stop at the same place.
    if (!progress) {
      stuck = first_held_ ? first_held_ : unfit_;
      return std::unexpected(
          CoreError(CoreErrorKind::SyncBudgetExceeded, stuck ? stuck->title : std::string()));
    }
  }
  return left;
}

NotebookState PullRun::take_result() {
  NotebookState result;
  result.sort = state_.sort;
  std::set<std::string> placed;
  for (const Note& note : state_.notes) {
    if (!note.id) continue;
    auto found = current_.find(*note.id);
    if (found == current_.end() || placed.contains(*note.id)) continue;
    placed.insert(*note.id);
    result.notes.push_back(std::move(found->second));
  }
  std::vector<Note> newcomers;
  for (auto& [note_id, note] : current_)
    if (!placed.contains(note_id)) newcomers.push_back(std::move(note));
  std::sort(newcomers.begin(), newcomers.end(), [](const Note& a, const Note& b) {
    if (a.created != b.created) return a.created < b.created;
    return *a.id < *b.id;
  });
  for (Note& note : newcomers) result.notes.push_back(std::move(note));

  SyncCursor next;
  next.checkpoint = cursor_.checkpoint;
  // Every listed record the pull learned, and none it left for later.
  for (const auto& [id, entry] : indexed_) next.applied.insert(id);
  next.notes = std::move(versions_);
  next.revision_index = RevisionIndex{2, std::move(seeds_), std::move(indexed_)};
  result.sync = std::move(next);
  return result;
}

namespace {

// One pull. With `focus`, only the records of that note are learned and
// charged; the others are left for a later pull. When the budgets let not
// even one note through, `stuck` names the note it stopped at.
std::expected<NotebookState, CoreError> pull_once(const SyncContext& context, const NotebookState& state,
                                                  bool cursor_unchanged, const std::string* focus,
                                                  PullRemainder* remainder, std::optional<StuckNote>& stuck) {
  if (remainder) *remainder = {};
  if (!state.sync) return std::unexpected(CoreError(CoreErrorKind::SyncNoVault));
  const SyncCursor& cursor = *state.sync;

  auto listed = PullRun::list_change_records(context, cursor);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const bool usable = PullRun::revision_index_usable(cursor);
  if (usable && cursor_unchanged && listed->size() == cursor.applied.size()) return state;

  PullRun run(context, state, std::move(*listed), focus);
  if (auto seeded = run.seed_graph(usable); !seeded) return std::unexpected(std::move(seeded.error()));
  if (auto learned = run.learn_new_records(); !learned) return std::unexpected(std::move(learned.error()));
  run.hold_notes_waiting_for_parents();
  if (auto heads = run.find_heads(); !heads) return std::unexpected(std::move(heads.error()));
  run.read_blobs_ahead();
  if (auto built = run.build_notes(); !built) return std::unexpected(std::move(built.error()));
  auto left = run.records_left(stuck);
  if (!left) return std::unexpected(std::move(left.error()));
  if (remainder) remainder->change_records = *left;
  return run.take_result();
}

}  // namespace

std::expected<NotebookState, CoreError> pull_remote_changes(const SyncContext& context,
                                                            const NotebookState& state, bool cursor_unchanged,
                                                            PullRemainder* remainder) {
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
