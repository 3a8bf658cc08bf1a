// The pull's first steps: the listing, the seeds of the revision graph, and
// the change records learned within the budgets.

#include <chrono>
#include <ctime>

#include "core/labels.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/object_prefetch.hpp"
#include "core/sync/pull_run.hpp"
#include "core/sync/push.hpp"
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
  // `created` is read as milliseconds since the epoch, and `to_time_t` brings it down to the whole
  // seconds that `localtime_r` takes.
  const auto made = std::chrono::system_clock::time_point(std::chrono::milliseconds(note.created));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(made);
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) return "Unknown";
  char text[64];
  // `strftime` returns 0 when the text does not fit the 64 bytes, and the buffer then holds
  // nothing usable, so the count is tested before a string is made from it.
  const std::size_t n = std::strftime(text, sizeof text, "%x, %X", &parts);
  return n > 0 ? std::string(text, n) : std::string("Unknown");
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
    // Objects whose names do not have the hashed form are passed over, so a stray object in the
    // listing does not fail the pull.
    if (!is_hashed_object_name(entry.name, kChangeExtension)) continue;
    listed.emplace(entry.name.substr(0, kObjectIdLength), entry.name);
  }
  listing->clear();

  // With more applied ids than listed records at least one must be missing: 5 applied against 4
  // listed fails here without a lookup.
  if (cursor.applied.size() > listed.size()) return std::unexpected(unavailable());
  for (const std::string& id : cursor.applied)
    if (!listed.contains(id)) return std::unexpected(unavailable());
  return listed;
}

// False is no failure: given to `seed_graph` it leaves `indexed_` empty, and `learn_new_records`
// then reads every listed record again, the applied ones included.
bool PullRun::revision_index_usable(const SyncCursor& cursor) {
  if (!cursor.revision_index || cursor.revision_index->version != 2) return false;
  for (const auto& [note_id, version] : cursor.notes)
    if (version.note_id != note_id) return false;
  return true;
}

// The context, the state and its cursor are held by reference and `focus` by pointer, so they must
// outlive the run, and `state.sync` must hold a cursor.
PullRun::PullRun(const SyncContext& context, const NotebookState& state, ListedChanges listed,
                 const std::string* focus)
    : context_(context),
      state_(state),
      cursor_(*state.sync),
      focus_(focus),
      listed_(std::move(listed)),
      byte_budget_(context.budgets.bytes),
      plaintext_budget_(context.budgets.plaintext) {
  // The map points into `state_.notes`, which must not change during the run. When two notes share
  // an id the first one is kept.
  for (const Note& note : state_.notes)
    if (note.id) local_notes_.emplace(*note.id, &note);
  for (const auto& [note_id, version] : cursor_.notes) {
    // A version with two or more revisions was built from several heads, so no single revision
    // stands for it.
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
      // The index is checked against the listing by itself, since its change ids come from another
      // member than `applied`.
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
    // The records are planned in the same order as the loop below takes them.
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
      // This comes before `fits_budgets`, so a record of another note takes no plaintext budget
      // and does not set `stopped_`. Applied records go on whatever their note, because the graph
      // needs them.
      if (!applied && focus_ && record->note_id != *focus_) {
        unlearned_.insert(id);
        continue;
      }
    }
    auto fits = fits_budgets(plaintext, applied);
    if (!fits) return std::unexpected(std::move(fits.error()));
    if (!*fits) {
      unlearned_.insert(id);
      // The record is parsed before the budgets decide so that its note can be named here. When
      // the bytes ran out there is no record, and `unfit_` stays empty for
      // `hold_notes_waiting_for_parents` to fill.
      if (record) unfit_ = stuck_note(record->note_id, record->note ? &*record->note : nullptr);
      continue;
    }
    // Only new records are entered, so `hold_note` cannot take an applied one out of the graph.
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
    // Running out of bytes on a new record is the one fetch failure the pull survives.
    if (plaintext.error().kind != CoreErrorKind::SyncBudgetExceeded || applied)
      return std::unexpected(std::move(plaintext.error()));
    stopped_ = true;
    return false;
  }
  if (applied) return true;
  // Comparing first keeps the unsigned budget from wrapping: with 100 left, a record of 120 stops
  // the learning and one of 100 leaves 0.
  if (plaintext_budget_ < plaintext->size()) {
    stopped_ = true;
    return false;
  }
  plaintext_budget_ -= plaintext->size();
  return true;
}

void PullRun::hold_notes_waiting_for_parents() {
  if (unlearned_.empty()) return;
  // The notes are collected before any is held, because `hold_note` erases from the maps this loop
  // walks. Looking at direct parents is enough: if B names the unlearned A and C names B, B marks
  // the note and C is dropped with it.
  std::set<std::string> waiting_for_parents;
  for (const auto& [note_id, ids] : learned_by_note_)
    for (const std::string& id : ids)
      for (const std::string& parent : graph_.at(id).parents)
        if (unlearned_.contains(parent)) waiting_for_parents.insert(note_id);
  for (const std::string& note_id : waiting_for_parents) {
    if (!unfit_) {
      const std::string& some = learned_by_note_.at(note_id).front();
      // A deletion has no entry in `pending_`, so the title can then come only from the device's
      // copy.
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
    // Out of `indexed_`, the record is counted by `records_left` and kept out of the next cursor's
    // `applied`, so a later pull learns it again.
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

}  // namespace tarnix
