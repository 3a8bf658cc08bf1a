#pragma once
// The sync state a notebook carries from one sync run to the next: the bucket
// checkpoint it is based on, the last synced version of every note, the change
// objects already included and the revision index.

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/records/revision_index.hpp"

namespace tarnix {

// The last synced version of one note.
struct SyncVersion {
  std::string note_id;   // "noteID"
  std::string revision;  // "revision": the revision id the synced content corresponds to
  std::string digest;    // "digest": fingerprint of the synced content
  // "revisions": the concurrent heads merged into the synced content; absent
  // and a present empty list are different values.
  std::optional<std::vector<std::string>> revisions;

  friend bool operator==(const SyncVersion&, const SyncVersion&) = default;
};

struct SyncCursor {
  std::string checkpoint;                       // "checkpoint": SHA-256 hex of the base checkpoint
  std::map<std::string, SyncVersion> notes;     // "notes": note id -> version
  std::set<std::string> applied;                // "applied": ids of the change objects included
  std::optional<RevisionIndex> revision_index;  // "revisionIndex"

  friend bool operator==(const SyncCursor&, const SyncCursor&) = default;
};

// Compact JSON text: "checkpoint", "notes", "applied", then "revisionIndex"
// only when present. Cannot fail.
void write_sync_cursor_json(const SyncCursor& cursor, std::string& out);
// "noteID", "revision", "digest", then "revisions" only when present.
void write_sync_version_json(const SyncVersion& version, std::string& out);

json::Value sync_cursor_to_value(const SyncCursor& cursor);
json::Value sync_version_to_value(const SyncVersion& version);

// Object or array form. Inside "notes" a repeated note id is no error (the
// later version wins); "applied" is read as a set.
std::expected<SyncCursor, json::ReadError> read_sync_cursor(json::Node node);
std::expected<SyncVersion, json::ReadError> read_sync_version(json::Node node);

}  // namespace tarnix
