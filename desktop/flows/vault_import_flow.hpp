#pragma once
// Replaces the open main vault by another vault document (an imported file,
// or the previous vault when restoring) and keeps the replaced one as the
// previous vault, so that the user can switch back.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/vault/notebook_vault.hpp"
#include "desktop/controller/vault_flow_slots.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kCouldNotImportVault = "Could not import the vault";
inline constexpr std::string_view kCouldNotRestoreVault = "Could not restore the previous vault";
inline constexpr std::string_view kCouldNotSaveUnlockSettingsTitle = "Could not save unlock settings";
// Between two looks at a running sync.
inline constexpr std::chrono::milliseconds kSyncWaitStep{50};

// Exchanges the main and the previous vault file through the restoring name.
// A restoring file already there is never removed: the exchange fails
// naming it. A failing step undoes the renames already made.
std::expected<void, std::string> exchange_vault_files(const FlowFiles& files,
                                                      const std::filesystem::path& data_dir);

// Completes with nothing; every outcome reaches the user through dialogs,
// notices and status lines.
boost::asio::awaitable<void> run_vault_import_flow(std::shared_ptr<Controller> controller,
                                                   NotebookVault incoming, bool restoring);

}  // namespace tarnix::desktop
