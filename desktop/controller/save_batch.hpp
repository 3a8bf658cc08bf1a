#pragma once
// One batch of editor saves made into one vault write: open the current
// payload, apply the payloads in queue order, seal the notebook anew and write
// the file atomically. Works only on what it is given; takes no lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/notebook_state.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/controller/controller_state.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCouldNotReadStoredNotes = "Could not read the stored notes: ";
inline constexpr std::string_view kSingleNoteBeforeState =
    "Cannot save single note before vault state exists.";
inline constexpr std::string_view kSingleNoteMissingId = "Single-note update missing note ID.";
inline constexpr std::string_view kTargetNoteMissing = "Target note missing from existing vault state.";
inline constexpr std::string_view kEmptySaveBatch = "Empty save batch.";
inline constexpr std::string_view kCouldNotEncryptUpdatedVault = "Could not encrypt updated vault: ";
inline constexpr std::string_view kCouldNotEncodeUpdatedVault = "Could not encode updated vault: ";
inline constexpr std::string_view kCouldNotWriteUpdatedVault = "Could not write updated vault: ";

// Saves the page is asked to send again in full: notes by id, or its snapshot.
struct SaveAgain {
  std::vector<std::string> note_ids;
  bool snapshot = false;
  bool empty() const noexcept { return note_ids.empty() && !snapshot; }
};

// The stored payload must open and read as a notebook; only the two legacy
// forms (notes from before vaults, which the page migrates) and the empty
// payload may stand for "no notebook yet". Anything else fails the batch with
// "Could not read the stored notes: …" and nothing is written: a snapshot
// from a page that started without the stored notes would replace them all.
std::expected<NotebookVault, std::string> write_editor_save_batch(
    std::span<const PendingSave> batch, const NotebookVault& vault, const VaultKey& key,
    const std::filesystem::path& target, std::uint64_t write_limit = kVaultFileLimit);
// The same, starting from `notebook` when it holds the notebook the stored
// payload seals (the payload is then neither opened nor read). `json_size` is
// the plaintext length of the last save, to reserve for. On success the
// notebook just sealed is left in `notebook` and its length in `json_size`;
// on failure `notebook` is empty. The working notebook is zeroed on every
// way out that does not hand it back. A file refused for passing
// `write_limit` leaves the size it would have had in `refused_size`.
// A save that names kept versions or pictures the notebook does not hold
// (see desktop/page_protocol/kept_content.hpp) is left out and listed in
// `again`. On entry `again` may list saves asked for again before: a later
// save of the same note that is applied settles its note, an applied
// snapshot settles all, so on success it lists what the vault still lacks.
std::expected<NotebookVault, std::string> write_editor_save_batch(
    std::span<const PendingSave> batch, const NotebookVault& vault, const VaultKey& key,
    const std::filesystem::path& target, WipedNotebookState& notebook, std::size_t& json_size,
    std::uint64_t write_limit = kVaultFileLimit, SaveAgain* again = nullptr,
    std::uint64_t* refused_size = nullptr);

// The same road for a sync run's note of the records it is about to store:
// `change_ids` not held yet are added to the notebook's own changes (see
// core/sync/own_changes.hpp) and the notebook is written, from `notebook`
// when it stands for the stored payload, as a save is.
std::expected<NotebookVault, std::string> write_own_changes_batch(
    const std::vector<std::string>& change_ids, const NotebookVault& vault, const VaultKey& key,
    const std::filesystem::path& target, WipedNotebookState& notebook, std::size_t& json_size,
    std::uint64_t write_limit = kVaultFileLimit);

}  // namespace tarnix::desktop
