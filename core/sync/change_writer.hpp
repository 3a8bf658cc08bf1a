#pragma once
// Stores the objects of one push: each change record after the blobs it
// refers to, in the push's order. Without a runner every object is stored in
// turn. With one, the objects of a window of changes are stored several at a
// time under these rules:
//   - a change record is written only after every blob of its note is stored;
//   - a name is written at most once per push; every later use of it verifies
//     the stored object after that write (and after the use before it);
//   - results are taken in the push's order: the budget is charged, the
//     verifications compared and the first error returned as the ordered
//     stores would, so the push returns the same state or the same error.
// A store starts as soon as the stores it follows have ended, so the runner
// keeps its limit of transfers under way until the window runs out.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/sync_context.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// One seal_and_put_object of the push.
struct StoreStep {
  std::string name;
  std::string_view kind_label;
  std::string object_id;
  std::uint64_t size_limit = 0;
  SecureString content;
};

// A change record with the blobs it refers to (in the order they are stored).
struct PlannedChange {
  std::vector<StoreStep> blobs;
  StoreStep record;
  // Carried for the caller's use once the change is stored.
  std::string note_id;                // its key in the cursor's notes map
  std::optional<std::string> digest;  // none for a deletion
  std::string record_note_id;         // the record's noteID
  std::vector<std::string> parents;
};

class ChangeWriter {
 public:
  using Stored = std::function<void(const PlannedChange&)>;

  // `known_names` and `byte_budget` start as the push's; `on_stored` is told
  // of every change, in order, once it and its blobs are stored.
  ChangeWriter(const SyncContext& context, std::set<std::string> known_names, std::uint64_t byte_budget,
               Stored on_stored);

  // Queues a change; may store queued changes. Gives the first error.
  std::expected<void, CoreError> add(PlannedChange change);
  // Stores every queued change.
  std::expected<void, CoreError> finish();

 private:
  std::expected<void, CoreError> store_in_turn(const StoreStep& step);
  std::expected<void, CoreError> store_window();

  const SyncContext& context_;
  std::set<std::string> known_names_;
  std::uint64_t byte_budget_;
  Stored on_stored_;
  std::vector<PlannedChange> window_;
  std::uint64_t window_bytes_ = 0;
  std::size_t window_steps_ = 0;
  std::size_t window_limit_ = 64;
};

}  // namespace tarnix
