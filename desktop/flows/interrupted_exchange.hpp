#pragma once
// A restore exchanges the main and the previous vault file through a third
// name in three renames. When the program stopped between them, one of the
// two files is missing and its vault sits under the temporary name; this
// puts it back before anything looks for the main vault.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/controller/vault_flow_slots.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCouldNotFinishRestore = "Could not finish restoring the previous vault: ";

enum class ExchangeRepair {
  None,             // no file under the temporary name
  MovedToMain,      // the main file was missing: the exchange is undone
  MovedToPrevious,  // the previous file was missing: the exchange is completed
  LeftInPlace,      // both files exist: the temporary file is kept untouched
};

// Never replaces a file and never deletes one. A lookup failure other than
// "not found" or a failed move gives "Could not read vault: " or the text
// above with the cause.
std::expected<ExchangeRepair, std::string> finish_interrupted_exchange(const FlowFiles& files,
                                                                       const std::filesystem::path& data_dir);

}  // namespace tarnix::desktop
