#pragma once
// The bucket checkpoint (the first device's vault document, written once) and
// the sync base every run starts from.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/notebook_state.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"

namespace tarnix {

using CheckpointNotes = std::map<std::string, Note>;

// First sync of a device against an existing checkpoint: local notes first,
// then the checkpoint's other notes, with a cursor seeded from the checkpoint.
std::expected<NotebookState, CoreError> bootstrap_from_checkpoint(const SyncContext& context,
                                                                  const NotebookState& local);

// Stores the vault document as the checkpoint unless the bucket has one.
std::expected<void, CoreError> upload_checkpoint(const SyncContext& context, const NotebookVault& vault);

// Anchors a state to the bucket's checkpoint, or proves it anchored.
std::expected<NotebookState, CoreError> load_checkpoint_base(const SyncContext& context,
                                                             const NotebookState& local);

// The base of a sync run; the push starts from its result.
std::expected<NotebookState, CoreError> prepare_sync_base(const SyncContext& context,
                                                          const NotebookState& local);

// A cursor whose every note is at its seed revision.
std::expected<SyncCursor, CoreError> seed_revision_index(const SyncContext& context,
                                                         const std::vector<Note>& checkpoint_notes,
                                                         std::string_view checkpoint_digest);

// derive_object_id with the seed label over "<checkpoint digest>:<note id>".
std::string seed_revision_id(const SyncContext& context, std::string_view checkpoint_digest,
                             std::string_view note_id);

// The checkpoint's notes by id, read from the bucket at most once per memo.
std::expected<CheckpointNotes, CoreError> load_remote_checkpoint(const SyncContext& context,
                                                                 std::optional<CheckpointNotes>& memo);

}  // namespace tarnix
