#pragma once
// One pull, in the steps pull_remote_changes takes them (pull.cpp runs them in
// order): seed the revision graph, learn the listed change records it does not
// hold yet as far as the budgets go, hold back the notes whose records did not
// all fit, find every note's heads, build the notes, and tell what the budgets
// left. Everything here lives for one call. The steps are defined in
// pull_records.cpp (listing, seeds, learning within the budgets),
// pull_notes.cpp (heads, blobs read ahead, notes built) and pull_result.cpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records/notebook_state.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/sync/object_prefetch.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// The note a pull that brought nothing stopped at.
struct StuckNote {
  std::string id;
  std::string title;  // as shown
};

// The listed change records: change id -> object name, ascending.
using ListedChanges = std::map<std::string, std::string>;

class PullRun {
 public:
  // The change records the bucket lists. Every record the cursor counts as
  // applied must be among them, else the bucket lost records the device's
  // notes stand on.
  static std::expected<ListedChanges, CoreError> list_change_records(const SyncContext& context,
                                                                     const SyncCursor& cursor);
  // Whether the cursor's revision index can seed the graph: version 2, and a
  // notes map whose every key is its version's note.
  static bool revision_index_usable(const SyncCursor& cursor);

  // With `focus`, only the records of that note are learned and charged; the
  // others are left for a later pull.
  PullRun(const SyncContext& context, const NotebookState& state, ListedChanges listed,
          const std::string* focus);

  // Seeds the revision graph from the cursor's index when it is usable, else
  // from the checkpoint.
  std::expected<void, CoreError> seed_graph(bool index_usable);
  // Learns the listed records the index does not hold yet, in ascending id
  // order; with a runner they are read ahead while the ones before them are
  // learned. Once a record does not fit the budgets, it and every new record
  // after it are left for the next pull.
  std::expected<void, CoreError> learn_new_records();
  // Holds back every note one of whose learned records names a record left
  // for later as its parent.
  void hold_notes_waiting_for_parents();
  // Checks that every parent is a known revision of the same note, and finds
  // the heads of every note.
  std::expected<void, CoreError> find_heads();
  // With a runner, starts reading the attachments of the heads to be restored.
  void read_blobs_ahead();
  // Builds every note from its heads. A note whose restore runs out of budget
  // is held back and built as the cursor knew it.
  std::expected<void, CoreError> build_notes();
  // How many listed records the pull leaves for the next one. When it leaves
  // some and learned none, every run would stop at the same place: it fails
  // with SyncBudgetExceeded, naming in `stuck` the note it stopped at.
  std::expected<std::size_t, CoreError> records_left(std::optional<StuckNote>& stuck) const;
  // The notes in the device's order with the newcomers after them, and the
  // cursor of what the pull learned.
  NotebookState take_result();

 private:
  static CoreError unavailable();
  static std::expected<ChangeRecord, CoreError> read_record(const SecureBytes& plaintext);

  // The budgets' decision on a listed record, made here alone. One the
  // cursor counts as applied cannot be left out (notes stand on it): it is
  // learned and charges no plaintext, and a fetch that failed fails the pull.
  // A new record is learned when it arrived within the byte budget and its
  // plaintext fits what is left of the plaintext budget, which it then
  // takes; when either ran out, it and every new record after it are left.
  std::expected<bool, CoreError> fits_budgets(std::expected<SecureBytes, CoreError>& plaintext, bool applied);
  // Leaves the learned records of a note out of the graph and the index
  // again: the note keeps what the cursor knew of it. Records of one note
  // name only records of that note as parents, so what stays is complete.
  void hold_note(const std::string& note_id);
  // The title a note has on this device, or else in a record of it.
  StuckNote stuck_note(const std::string& note_id, const Note* incoming) const;
  // The heads of one note among the revisions still in the graph.
  std::vector<std::string> heads_now(const std::string& note_id);
  // The unchanged shortcut of a note: the device's copy stands for its heads.
  bool unchanged(const std::string& note_id, const std::vector<std::string>& heads) const;
  // One note from its heads; nothing when every head is a deletion.
  std::expected<void, CoreError> build_note(const std::string& note_id,
                                            const std::vector<std::string>& heads);
  // The device's copy of a note whose heads the cursor already knew.
  std::expected<void, CoreError> keep_device_copy(const std::string& note_id,
                                                  const std::vector<std::string>& heads);
  // The note one head stands for, normalised for merging.
  std::expected<Note, CoreError> head_note(const std::string& note_id, const std::string& head);

  const SyncContext& context_;
  const NotebookState& state_;
  const SyncCursor& cursor_;
  const std::string* focus_;
  const ListedChanges listed_;
  std::unordered_map<std::string, const Note*> local_notes_;  // the device's notes by id
  // The revision each unmerged note of the device was built from -> note id.
  std::unordered_map<std::string, std::string> base_revisions_;

  std::uint64_t byte_budget_;
  std::uint64_t plaintext_budget_;
  bool stopped_ = false;  // a record did not fit: no later new one is learned
  std::optional<CheckpointNotes> memo_;

  // The revision graph: the seeds and every change record known.
  std::map<std::string, std::string> seeds_;                   // seed id -> note id
  std::map<std::string, RevisionIndexEntry> indexed_;          // change id -> entry
  std::unordered_map<std::string, RevisionIndexEntry> graph_;  // seeds and indexed records
  std::unordered_map<std::string, Note> pending_;              // change id -> note of a record new now

  std::set<std::string> unlearned_;                                  // listed, left for a later pull
  std::map<std::string, std::vector<std::string>> learned_by_note_;  // note id -> records learned now
  std::set<std::string> held_;                                       // notes held back
  std::optional<StuckNote> unfit_;       // the note whose record first did not fit
  std::optional<StuckNote> first_held_;  // the first note held back while it was built

  std::unordered_map<std::string, std::vector<std::string>> revisions_by_note_;
  std::map<std::string, std::vector<std::string>> heads_by_note_;  // sorted heads
  std::optional<ObjectPrefetch> blobs_ahead_;

  std::map<std::string, Note> current_;  // note id -> current note
  std::map<std::string, SyncVersion> versions_;
};

}  // namespace tarnix
