// The pull's middle steps: every note's heads, the attachments read ahead for
// them, and each note built from its heads.

#include <algorithm>
#include <unordered_set>

#include "core/labels.hpp"
#include "core/sync/attachment_scan.hpp"
#include "core/sync/inline_attachments.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/pull_run.hpp"
#include "core/sync/push.hpp"
#include "core/sync/resolve_heads.hpp"
#include "core/sync/sync_objects.hpp"

namespace tarnix {
namespace {

// A lone head gives none, while {a, b} gives both. Callers pass all heads, deletions included, so
// a note with one text head and one deletion head still records two ids, which a later unchanged()
// has to find again.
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
      // Going on from the end of the match is what ends the loop: from the old position the same
      // reference would be found again.
      from = match->end;
      std::string id(body.substr(match->value_begin, match->value_end - match->value_begin));
      // The set is shared by all notes of the plan, so a blob that two notes refer to is planned
      // once, at its first use.
      if (seen.insert(id).second) planned.push_back(std::move(id));
    }
  };
  scan(note.body);
  if (note.history)
    for (const NoteVersion& version : *note.history) scan(version.body);
}

}  // namespace

// A head is a record that no other record names as parent: with b and c both made on a, the heads
// are b and c. All parents are gathered before any record is judged, since a child may come after
// its parent in the graph. A parent that is absent or belongs to another note fails the pull.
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
  // unchanged() compares head lists element by element, so their order has to be fixed.
  for (auto& [note_id, heads] : heads_by_note_) std::sort(heads.begin(), heads.end());
  return {};
}

// Finds the heads again among the records still in the graph, since revisions_by_note_ keeps the
// ids find_heads saw. With b made on a, the head is b; once b has left the graph it is a. When no
// record remains the result is empty.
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

// The device must still hold the note: one it lacks is built from its heads even when those are
// the cursor's. A true answer lets keep_device_copy use both lookups unchecked.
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
      // These skips mirror the sources head_note tries: a head taken from the device's copy or the
      // checkpoint restores no blobs, and one whose note is not pending has no text here to scan.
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
    // The name is made first because the next line moves the id away.
    std::string name = blob_object_name(id);
    plan.objects.emplace_back(std::move(id), std::move(name));
  }
  blobs_ahead_.emplace(context_, std::move(plan), byte_budget_);
}

std::expected<void, CoreError> PullRun::build_notes() {
  for (const auto& [note_id, listed_heads] : heads_by_note_) {
    // The heads listed by find_heads may name records that a held note has since lost.
    const std::vector<std::string> heads = held_.contains(note_id) ? heads_now(note_id) : listed_heads;
    auto built = build_note(note_id, heads);
    if (built) continue;
    const bool over_budget = built.error().kind == CoreErrorKind::SyncBudgetExceeded;
    // Holding back works by setting newly learned records aside. A note without such records would
    // only fail again, so its error ends the pull, as does any error other than the budget's.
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
    // If the remaining heads are the cursor's and the device has the note, this keeps the device's
    // copy without reading the bucket. If none remain, nothing is written for the note. There is
    // no second retry.
    auto kept = build_note(note_id, heads_now(note_id));
    if (!kept) return std::unexpected(std::move(kept.error()));
  }
  return {};
}

// versions_ and current_ are written only after every head was read and resolved, so build_notes
// can call this again after a failure without finding a half-built note.
std::expected<void, CoreError> PullRun::build_note(const std::string& note_id,
                                                   const std::vector<std::string>& heads) {
  std::vector<std::string> note_heads;
  // A deletion beside a text head does not delete the note: from heads {d, n} with d a deletion,
  // the note is built from n alone.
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
  // The list comes from all heads, not note_heads, so that the next pull sees the deletion heads
  // as known too.
  versions_[note_id] = SyncVersion{note_id, resolved->winner, std::move(*digest), revisions_member(heads)};
  current_[note_id] = std::move(resolved->note);
  return {};
}

// Needs unchanged() to be true for these heads. The cursor's revision is carried over and the
// digest is taken anew from the device's text.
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

// Sources are tried in order: the device's own note, the checkpoint, the pending record, then a
// fetch. Only the last two go on to the attachment restore below.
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
    // The graph said this head has a note, so a record without one contradicts it.
    if (!record->note) return std::unexpected(unavailable());
    note = std::move(*record->note);
  }
  // Both budgets run across the whole pull, so what earlier notes used is no longer there for this
  // one. Running out here is what makes build_notes hold the note back.
  auto restored = inline_note_attachments(context_, note, byte_budget_, plaintext_budget_,
                                          blobs_ahead_ ? &*blobs_ahead_ : nullptr);
  if (!restored) return std::unexpected(std::move(restored.error()));
  return normalize_note_for_sync(*restored);
}

}  // namespace tarnix
