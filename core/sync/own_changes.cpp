#include "core/sync/own_changes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/labels.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/object_names.hpp"
#include "core/sync/object_prefetch.hpp"
#include "core/sync/push.hpp"
#include "core/sync/sync_objects.hpp"

namespace tarnix {
namespace {

// A read that failed for the bucket's or the network's sake: the run cannot
// go on either. Any other failure is the record's own.
bool is_bucket_failure(const CoreError& error) {
  switch (error.kind) {
    case CoreErrorKind::Network:
    case CoreErrorKind::S3HttpFailure:
    case CoreErrorKind::S3Unauthorized:
    case CoreErrorKind::S3BucketNotFound:
    case CoreErrorKind::S3InvalidXml:
      return true;
    default:
      return false;
  }
}

// What the lost run's push made of the record as its cursor's step.
struct TakenRecord {
  std::string note_id;
  std::vector<std::string> parents;
  std::optional<std::string> digest;  // none for a deletion
};

// A record taken, left to the pull (none; `missing` when the bucket answered
// that it holds no such object), or a read failure that ends the take.
struct TakeOutcome {
  std::optional<TakenRecord> taken;
  bool missing = false;
};
using TakeStep = std::expected<TakeOutcome, CoreError>;

// Wipes a decoded record's note text when the step ends.
struct RecordWipe {
  ChangeRecord& record;
  ~RecordWipe() {
    if (record.note) wipe_note(*record.note);
  }
};

class OwnRecordTaker {
 public:
  OwnRecordTaker(const SyncContext& context, const NotebookState& state, const SyncCursor& cursor)
      : context_(context), cursor_(cursor) {
    for (const Note& note : state.notes)
      if (note.id) local_.emplace(*note.id, &note);
  }

  TakeStep take(const std::string& change_id, ObjectPrefetch* ahead) {
    // Each record has an allowance of its own: one record never uses up another's.
    std::uint64_t byte_allowance = context_.budgets.bytes;
    std::optional<PrefetchedObject> fetched = ahead ? ahead->take(change_id) : std::nullopt;
    auto plaintext = fetched ? finish_prefetched_object(context_, std::move(*fetched),
                                                        labels::kSyncChangeLabel, change_id, byte_allowance)
                             : fetch_sync_object(context_, change_object_name(change_id),
                                                 labels::kSyncChangeLabel, change_id, kChangeObjectLimit,
                                                 /*read_cache=*/true, byte_allowance);
    if (!plaintext) {
      if (is_bucket_failure(plaintext.error())) return std::unexpected(std::move(plaintext.error()));
      return TakeOutcome{std::nullopt, plaintext.error().kind == CoreErrorKind::SyncUnavailable};
    }
    auto record = parse_change_record(*plaintext);
    if (!record) return TakeOutcome{};
    RecordWipe wipe{*record};

    const auto known = cursor_.notes.find(record->note_id);
    const SyncVersion* version = known != cursor_.notes.end() ? &known->second : nullptr;
    TakenRecord taken{record->note_id, change_parent_ids(*record), std::nullopt};
    if (taken.parents != version_heads(version)) return TakeOutcome{};  // made on another version
    const auto local = local_.find(record->note_id);
    if (!record->note) {
      // A deletion the device made: the note it deleted is gone from it.
      if (!version || local != local_.end()) return TakeOutcome{};
      return TakeOutcome{std::move(taken)};
    }
    if (local != local_.end()) {
      const std::optional<SyncVersion> previous =
          version ? std::optional<SyncVersion>(*version) : std::nullopt;
      // The plan's texts are in storage that is zeroed when it is released.
      const NotePlan planned = plan_note_change(context_, *local->second, previous);
      // A note unchanged since the cursor's version did not come from this record.
      if (!planned || !*planned) return TakeOutcome{};
      // The device still holds the record's text: its own push makes the same record.
      if ((*planned)->record.object_id == change_id) {
        taken.digest = (*planned)->digest;
        return TakeOutcome{std::move(taken)};
      }
    }
    // The device changed the note since, or deleted it: the same push stores
    // the newer text or the deletion on top of the record, so the record's
    // own digest stands in for the version only until then. It is the digest
    // of the record's note as stored (attachments as references), which no
    // held note has: the push never takes the held note for unchanged.
    record->note->id = record->note_id;
    auto digest = note_sync_digest(*record->note);
    if (!digest) return TakeOutcome{};
    taken.digest = std::move(*digest);
    return TakeOutcome{std::move(taken)};
  }

 private:
  const SyncContext& context_;
  const SyncCursor& cursor_;
  std::map<std::string, const Note*, std::less<>> local_;
};

// Of the records the bucket answered missing, the ones it does not list;
// SyncUnavailable when it lists any.
std::expected<std::vector<std::string>, CoreError> unlisted_records(const SyncContext& context,
                                                                    std::vector<std::string> missing) {
  if (missing.empty()) return missing;
  auto listing = context.store->list_sync_objects(SyncListScope::Changes);
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::set<std::string, std::less<>> listed;
  for (const ListedObject& entry : *listing)
    if (is_hashed_object_name(entry.name, kChangeExtension))
      listed.insert(entry.name.substr(0, kObjectIdLength));
  for (const std::string& id : missing)
    if (listed.contains(id)) return std::unexpected(CoreError(CoreErrorKind::SyncUnavailable));
  return missing;
}

}  // namespace

std::expected<void, CoreError> take_own_changes(const SyncContext& context,
                                                const std::vector<std::string>& noted,
                                                const NotebookState& state, SyncCursor& cursor,
                                                OwnChangesTake* found) {
  if (noted.empty()) return {};
  OwnRecordTaker taker(context, state, cursor);
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> gone;
  std::vector<std::string> missing;
  for (std::size_t start = 0; start < noted.size(); start += kOwnChangesWindow) {
    const std::size_t end = std::min(noted.size(), start + kOwnChangesWindow);
    std::vector<std::string> pending;
    for (std::size_t k = start; k < end; ++k) {
      const std::string& id = noted[k];
      if (!seen.insert(id).second) continue;
      if (!is_object_id(id)) {
        gone.push_back(id);  // text that is no id is no record of ours
      } else if (!cursor.applied.contains(id)) {
        pending.push_back(id);
      }
    }
    // With a runner the records are read ahead, as the pull reads them.
    std::optional<ObjectPrefetch> ahead;
    if (context.runner && pending.size() > 1) {
      PrefetchPlan plan{labels::kSyncChangeLabel, kChangeObjectLimit, {}, std::nullopt};
      for (const std::string& id : pending) plan.objects.emplace_back(id, change_object_name(id));
      ahead.emplace(context, std::move(plan), context.budgets.bytes);
    }
    for (const std::string& change_id : pending) {
      auto step = taker.take(change_id, ahead ? &*ahead : nullptr);
      if (!step) return std::unexpected(std::move(step.error()));
      if (step->missing) missing.push_back(change_id);
      if (!step->taken) continue;
      TakenRecord& record = *step->taken;
      advance_cursor_past_change(cursor, change_id, record.note_id, record.note_id, std::move(record.parents),
                                 record.digest);
    }
  }
  auto unlisted = unlisted_records(context, std::move(missing));
  if (!unlisted) return std::unexpected(std::move(unlisted.error()));
  if (found) {
    found->gone = std::move(gone);
    found->gone.insert(found->gone.end(), unlisted->begin(), unlisted->end());
  }
  return {};
}

std::vector<std::string> settled_own_changes(const std::vector<std::string>& ids, const SyncCursor& cursor,
                                             const std::vector<std::string>& gone) {
  const std::set<std::string, std::less<>> no_record(gone.begin(), gone.end());
  std::vector<std::string> out;
  for (const std::string& id : ids)
    if (cursor.applied.contains(id) || no_record.contains(id)) out.push_back(id);
  return out;
}

std::vector<std::string> without_own_changes(const std::vector<std::string>& ids,
                                             const std::vector<std::string>& handled) {
  if (ids.empty() || handled.empty()) return ids;
  const std::set<std::string, std::less<>> gone(handled.begin(), handled.end());
  std::vector<std::string> out;
  for (const std::string& id : ids)
    if (!gone.contains(id)) out.push_back(id);
  return out;
}

void remove_old_own_changes_log(const std::filesystem::path& folder, const json::VaultId& vault_id) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    // A link or a file where the folder was: removed, never followed.
    (void)::unlink(folder.c_str());
    return;
  }
  if (info.st_uid != ::geteuid()) return;  // not ours to look into
  const std::filesystem::path entry = folder / vault_id.to_lower();
  if (::lstat(entry.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      std::error_code ignored;
      std::filesystem::remove_all(entry, ignored);  // links inside are removed, not followed
    } else {
      (void)::unlink(entry.c_str());
    }
  }
  (void)::rmdir(folder.c_str());  // only when no other vault's file is left
}

}  // namespace tarnix
