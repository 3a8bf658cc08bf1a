#pragma once
// File access of the vault flows through the controller's seam, with the one
// rule that only "not found" means absent.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"
#include "desktop/controller/vault_flow_slots.hpp"

namespace tarnix::desktop {

// The text of a blocking job that ended without a result.
inline constexpr std::string_view kBlockingTaskEnded = "the task ended without a result";
inline constexpr std::string_view kCouldNotReadVault = "Could not read vault: ";

// True when the path exists, false when it does not, else the error.
std::expected<bool, std::error_code> file_exists(const FlowFiles& files, const std::filesystem::path& path);

// read_vault_file through the seam: at most the vault file limit, the same errors.
std::expected<NotebookVault, CoreError> read_vault_with(const FlowFiles& files,
                                                        const std::filesystem::path& path);

// The same result and errors as read_vault_with, for a file that may be
// large: one in the layout this program writes is read in pieces (its text
// never held whole), any other whole.
std::expected<NotebookVault, CoreError> read_large_vault_with(const FlowFiles& files,
                                                              const std::filesystem::path& path);

// The main vault as far as a PIN check needs it before deriving: its id, and
// the document when the whole file was read.
struct VaultHead {
  VaultId id;
  std::optional<NotebookVault> document;
};

// Files up to twice this size are read and checked whole.
inline constexpr std::size_t kVaultHeadEdge = 64 * 1024;

// Reads a large vault file's two ends only, when they have the layout this
// program writes (the payload between them is not read or checked); any
// other file whole, as read_vault_with. Errors as read_vault_with's.
std::expected<VaultHead, CoreError> read_vault_head_with(const FlowFiles& files,
                                                         const std::filesystem::path& path);

std::string io_error_text(std::error_code ec);

}  // namespace tarnix::desktop
