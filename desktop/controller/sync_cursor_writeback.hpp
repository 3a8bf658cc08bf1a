#pragma once
// Keeping a sync run's cursor in the vault: the notebook of the document
// gets the new cursor (notes and sort unchanged), is sealed anew and the
// document is written atomically to the target file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/records/notebook_state.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::desktop {

// Blocking; takes no lock. None removes the cursor. A failure leaves the file
// as it was; its text is the cause alone, or read_vault_state's text.
std::expected<NotebookVault, std::string> write_back_sync_cursor(std::optional<SyncCursor> cursor,
                                                                 const NotebookVault& vault,
                                                                 const VaultKey& key, const VaultId& vault_id,
                                                                 const std::filesystem::path& target,
                                                                 std::uint64_t write_limit = kVaultFileLimit);

// The notebook sealed into the document and written to the target.
std::expected<NotebookVault, std::string> seal_notebook_into(const NotebookState& notebook,
                                                             const NotebookVault& vault, const VaultKey& key,
                                                             const std::filesystem::path& target,
                                                             std::uint64_t write_limit);

}  // namespace tarnix::desktop
