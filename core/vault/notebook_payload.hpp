// The reader of a decrypted vault payload: the notebook it holds, with every
// note given an id and no id repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/records/notebook_state.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"

namespace tarnix {

// The id of a note stored without one at `position` of the notes list: the
// SHA-256 of the vault id in upper-case hyphenated form, ":" and the position
// in decimal, as 64 lower-case hex digits.
std::string fallback_note_id(const VaultId& vault_id, std::size_t position);

// An empty payload is the empty notebook (sort "updated"); otherwise the bytes
// are read as a notebook (Json on failure), notes without an id get their
// fallback id, and a repeated id is SyncInvalidRevision. Pure: the same input
// always gives the same state.
std::expected<NotebookState, CoreError> parse_notebook_state(std::span<const std::uint8_t> payload,
                                                             const VaultId& vault_id);
// The steps after the reading, for a payload already read as a notebook
// record (read_notebook_state_json): fallback ids, then the repeated-id check.
std::expected<NotebookState, CoreError> complete_notebook_state(NotebookState state, const VaultId& vault_id);
// The same steps on a state kept where it is (a notebook that counts as
// plaintext stays with its owner, also when a repeated id refuses it).
std::expected<void, CoreError> complete_notebook_ids(NotebookState& state, const VaultId& vault_id);
// Whether a reading of `state` would accept its ids: SyncInvalidRevision when
// two notes would have the same id (a missing id counted as its fallback id).
// The state is left as it is.
std::expected<void, CoreError> check_notebook_ids(const NotebookState& state, const VaultId& vault_id);

}  // namespace tarnix
