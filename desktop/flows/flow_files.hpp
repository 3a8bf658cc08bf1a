#pragma once
// File access of the vault flows through the controller's seam, with the one
// rule that only "not found" means absent.
#include <expected>
#include <filesystem>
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

std::string io_error_text(std::error_code ec);

}  // namespace tarnix::desktop
