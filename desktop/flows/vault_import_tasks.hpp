#pragma once
// The menu's "Import Vault from File…" and "Restore Previous Vault…": each
// checks that a switch may start and that the page is not mid-edit, reads
// the vault file and hands it to the vault import flow.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kFinishEditingBeforeVaultImport = "Finish editing before importing a vault";
inline constexpr std::string_view kFinishEditingBeforeVaultRestore =
    "Finish editing before restoring the previous vault";
// The page gave no answer in time: nothing was read or replaced.
inline constexpr std::string_view kEditorNoAnswerBeforeVaultImport =
    "The notebook was busy and did not answer. Import the vault again.";
inline constexpr std::string_view kEditorNoAnswerBeforeVaultRestore =
    "The notebook was busy and did not answer. Restore the previous vault again.";

boost::asio::awaitable<void> run_import_vault_from_file(std::shared_ptr<Controller> controller);
boost::asio::awaitable<void> run_restore_previous_vault(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
