// Vault operations that look inside the notebook: a copy of a vault without
// its sync state (export and import), and the notebook of a new decoy vault.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/notebook_state.hpp"
#include "core/util/random.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix {

inline constexpr std::string_view kCouldNotOpenVault = "Could not open vault: ";
inline constexpr std::string_view kCouldNotDecodeVaultState = "Could not decode vault state: ";

// The notebook in the document's payload, opened with the key; notes without
// an id get their fallback id from `vault_id`. The decrypted bytes are zeroed
// before they are released. Fails with "Could not open vault: " or "Could not
// decode vault state: " and the cause.
std::expected<NotebookState, std::string> read_vault_state(const NotebookVault& document, const VaultKey& key,
                                                           const VaultId& vault_id);

// Without a key, or when the payload does not open or read, or has no sync
// state: an unchanged copy (the same bytes, nonces included). Otherwise the
// notebook without "sync", written as canonical JSON and resealed.
std::expected<NotebookVault, CoreError> clear_vault_sync_state(const NotebookVault& vault,
                                                               const VaultKey* key,
                                                               RandomSource& random = system_random());

// One welcome note (no id: it is given one when the payload is next read),
// sort "updated", no sync state. `time` is milliseconds since the epoch.
NotebookState welcome_notebook_state(const std::optional<std::string>& device_name, std::int64_t time);

}  // namespace tarnix
