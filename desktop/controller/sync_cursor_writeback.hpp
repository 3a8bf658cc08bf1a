#pragma once
// Sealing a notebook into a copy of the vault document and writing the
// document atomically to the target file (the sync run's writes use it).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/records/notebook_state.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::desktop {

// The notebook sealed into the document and written to the target.
std::expected<NotebookVault, std::string> seal_notebook_into(const NotebookState& notebook,
                                                             const NotebookVault& vault, const VaultKey& key,
                                                             const std::filesystem::path& target,
                                                             std::uint64_t write_limit);

}  // namespace tarnix::desktop
