/*
 * Ties a device's notebook state to the checkpoint object in the bucket. Reads go through
 * read_checkpoint_document, which checks the vault id, and, where the notes are needed, through
 * open_checkpoint_state, which decrypts the payload. The SHA-256 of the stored bytes becomes the
 * cursor's checkpoint value and goes into the seed revision id of each note, so devices that read
 * the same bytes with the same key derive the same seeds. New states are built beside `local`,
 * which is never changed, and a failure at any step is returned as an error in place of a state.
 */
#include "core/sync/checkpoint.hpp"

#include <set>

#include "core/labels.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"

namespace tarnix {
namespace {

// The bytes are kept beside the parsed vault because the checkpoint digest is taken over them
// exactly as stored, not over a re-encoded form.
struct CheckpointDocument {
  std::vector<std::uint8_t> bytes;
  NotebookVault vault;
};

std::expected<CheckpointDocument, CoreError> read_checkpoint_document(const SyncContext& context) {
  auto bytes = context.store->get_sync_object(kCheckpointObjectName, kCheckpointByteLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto vault = parse_vault_document(std::span<const std::uint8_t>(*bytes));
  if (!vault) return std::unexpected(std::move(vault.error()));
  // A document of another vault is refused here, before its payload is opened with this vault's
  // key.
  if (vault->id != context.vault_id) return std::unexpected(CoreError(CoreErrorKind::SyncMultipleVaults));
  return CheckpointDocument{std::move(*bytes), std::move(*vault)};
}

std::expected<NotebookState, CoreError> open_checkpoint_state(const SyncContext& context,
                                                              const NotebookVault& vault) {
  auto plaintext = open_vault_payload(vault, context.vault_key);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  return parse_notebook_state(*plaintext, context.vault_id);  // SecureBytes zeroes the plaintext
}

}  // namespace

std::string seed_revision_id(const SyncContext& context, std::string_view checkpoint_digest,
                             std::string_view note_id) {
  // The callers here pass a hex digest, which holds no colon, so the first ":" ends it and two
  // different pairs cannot run together into the same text.
  std::string text(checkpoint_digest);
  text.append(":").append(note_id);
  return derive_object_id(context.vault_key, text_bytes(text), labels::kSyncSeedLabel);
}

// Each seed is recorded twice: as a key of index.seeds that leads back to the note id, and inside
// the note's SyncVersion. If an id occurs twice, both entries derive the same seed and the digest
// of the later note stays.
std::expected<SyncCursor, CoreError> seed_revision_index(const SyncContext& context,
                                                         const std::vector<Note>& checkpoint_notes,
                                                         std::string_view checkpoint_digest) {
  SyncCursor cursor;
  cursor.checkpoint = std::string(checkpoint_digest);
  RevisionIndex index;
  // prepare_sync_base looks for this number to accept a state without reading the checkpoint
  // again, so the two must change together.
  index.version = 2;
  for (const Note& note : checkpoint_notes) {
    // The seed is derived from the id, so one note without an id fails the whole cursor instead of
    // being skipped.
    if (!note.id) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
    const std::string seed = seed_revision_id(context, checkpoint_digest, *note.id);
    index.seeds[seed] = *note.id;
    auto digest = note_sync_digest(note);
    if (!digest) return std::unexpected(std::move(digest.error()));
    cursor.notes[*note.id] = SyncVersion{*note.id, seed, std::move(*digest), std::nullopt};
  }
  cursor.revision_index = std::move(index);
  return cursor;
}

// When both sides hold an id, the local note is kept while the cursor records the checkpoint's
// digest for it. With local notes A' and B and checkpoint notes A and C, the result holds A', B, C
// and the cursor knows A and C, so the edit of A and the new B can still be told from the base.
std::expected<NotebookState, CoreError> bootstrap_from_checkpoint(const SyncContext& context,
                                                                  const NotebookState& local) {
  auto document = read_checkpoint_document(context);
  if (!document) return std::unexpected(std::move(document.error()));
  auto checkpoint = open_checkpoint_state(context, document->vault);
  if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));

  NotebookState result;
  result.notes = local.notes;
  std::set<std::string> local_ids;
  for (const Note& note : local.notes)
    if (note.id) local_ids.insert(*note.id);
  // A checkpoint note without an id is appended here too, but seed_revision_index below then fails
  // the call, so it never reaches a returned state.
  for (const Note& note : checkpoint->notes)
    if (!note.id || !local_ids.contains(*note.id)) result.notes.push_back(note);
  const std::string digest = sha256_hex(std::span<const std::uint8_t>(document->bytes));
  auto cursor = seed_revision_index(context, checkpoint->notes, digest);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  result.sort = local.sort;
  result.sync = std::move(*cursor);
  return result;
}

std::expected<void, CoreError> upload_checkpoint(const SyncContext& context, const NotebookVault& vault) {
  auto bytes = encode_vault_document(vault);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto stored = context.store->put_sync_object(kCheckpointObjectName, text_bytes(*bytes));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

// A state that has a cursor is judged by the digest alone, without opening the payload. One
// without a cursor must hold the same notes as the checkpoint in the same order: [B, A] against
// [A, B] is a conflict.
std::expected<NotebookState, CoreError> load_checkpoint_base(const SyncContext& context,
                                                             const NotebookState& local) {
  auto document = read_checkpoint_document(context);
  if (!document) return std::unexpected(std::move(document.error()));
  const std::string digest = sha256_hex(std::span<const std::uint8_t>(document->bytes));
  if (local.sync) {
    if (local.sync->checkpoint == digest) return local;
    return std::unexpected(CoreError(CoreErrorKind::SyncConflict));
  }
  auto checkpoint = open_checkpoint_state(context, document->vault);
  if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
  if (checkpoint->notes != local.notes) return std::unexpected(CoreError(CoreErrorKind::SyncConflict));
  auto cursor = seed_revision_index(context, checkpoint->notes, digest);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  NotebookState result;
  // The notes are moved out only now, since seed_revision_index reads them above.
  result.notes = std::move(checkpoint->notes);
  result.sort = local.sort;
  result.sync = std::move(*cursor);
  return result;
}

// Without a cursor the checkpoint is read and compared in full. With one, a head request first
// shows that the checkpoint still exists; a version 2 index then lets the state pass without a
// download, and any other index sends it through the digest comparison.
std::expected<NotebookState, CoreError> prepare_sync_base(const SyncContext& context,
                                                          const NotebookState& local) {
  if (!local.sync) return load_checkpoint_base(context, local);
  auto present = context.store->head_checkpoint_object();
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present) return std::unexpected(CoreError(CoreErrorKind::SyncUnavailable));
  const auto& index = local.sync->revision_index;
  if (index && index->version == 2) return local;
  return load_checkpoint_base(context, local);
}

// The memo is filled only after every note has been taken over, so a failed call leaves it empty
// and the next call reads the bucket again.
std::expected<CheckpointNotes, CoreError> load_remote_checkpoint(const SyncContext& context,
                                                                 std::optional<CheckpointNotes>& memo) {
  if (memo) return *memo;
  auto document = read_checkpoint_document(context);
  if (!document) return std::unexpected(std::move(document.error()));
  auto checkpoint = open_checkpoint_state(context, document->vault);
  if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
  CheckpointNotes notes;
  for (Note& note : checkpoint->notes) {
    if (!note.id) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
    // The id is copied first because the note that holds it is moved in the same call below. A
    // repeated id keeps the later note.
    std::string id = *note.id;
    notes.insert_or_assign(std::move(id), std::move(note));
  }
  memo = notes;
  return notes;
}

}  // namespace tarnix
