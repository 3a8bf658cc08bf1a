/*
 * Turns payload bytes into a notebook whose notes carry distinct ids. The parser hands the record
 * it has read to the completing step, which fills missing ids in place and then runs a check that
 * also works on a state with ids still missing. A fallback id depends on the note's place in the
 * list, so ids must be filled in before notes are moved.
 */
#include "core/vault/notebook_payload.hpp"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "core/vault/canonical_json.hpp"

namespace tarnix {

// Positions count from zero: the first note hashes the vault id followed by ":0".
std::string fallback_note_id(const VaultId& vault_id, std::size_t position) {
  const std::string text = vault_id.to_upper() + ":" + std::to_string(position);
  const crypto::Sha256Digest digest =
      crypto::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return to_hex(digest);
}

std::expected<NotebookState, CoreError> parse_notebook_state(std::span<const std::uint8_t> payload,
                                                             const VaultId& vault_id) {
  if (payload.empty()) return empty_notebook_state();
  auto state = read_notebook_state_json(payload);
  if (!state) return std::unexpected(core_error_from_json(state.error()));
  return complete_notebook_state(std::move(*state), vault_id);
}

std::expected<NotebookState, CoreError> complete_notebook_state(NotebookState state,
                                                                const VaultId& vault_id) {
  if (auto done = complete_notebook_ids(state, vault_id); !done) return std::unexpected(done.error());
  return state;
}

// When the check refuses the state, the ids filled in here stay in it.
std::expected<void, CoreError> complete_notebook_ids(NotebookState& state, const VaultId& vault_id) {
  for (std::size_t i = 0; i < state.notes.size(); ++i) {
    if (!state.notes[i].id) state.notes[i].id = fallback_note_id(vault_id, i);
  }
  return check_notebook_ids(state, vault_id);
}

std::expected<void, CoreError> check_notebook_ids(const NotebookState& state, const VaultId& vault_id) {
  // Filled completely before the set below takes views into it, since growth would move the
  // strings and leave those views dangling.
  std::vector<std::string> fallbacks;  // the ids a reading gives to notes without one
  for (std::size_t i = 0; i < state.notes.size(); ++i) {
    if (!state.notes[i].id) fallbacks.push_back(fallback_note_id(vault_id, i));
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(state.notes.size());
  std::size_t next_fallback = 0;
  for (const Note& note : state.notes) {
    // Fallbacks were collected in note order, so the counter advances just for notes without an
    // id.
    const std::string_view id = note.id ? std::string_view(*note.id) : fallbacks[next_fallback++];
    if (!seen.insert(id).second) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
  }
  return {};
}

}  // namespace tarnix
