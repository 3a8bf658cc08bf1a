#pragma once
// A new vault for a device that has none: a fresh key and recovery phrase
// the user saves first, made from the old plaintext notes when they exist
// (after an encrypted backup the user keeps), written, proven to open and
// given a PIN.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string_view>

#include "desktop/flows/library_setup_branches.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kCouldNotReadExistingNotes = "Could not read existing notes: ";
inline constexpr std::string_view kBackupFileName = "Notebook Backup.tarnixvault";
inline constexpr std::string_view kChooseDifferentLocation = "Choose a different location";
inline constexpr std::string_view kBackupCannotReplace =
    "The backup cannot replace your existing notes or Tarnixleaf vault.";
inline constexpr std::string_view kPlainNotesStillOnDisk = "The original plaintext notes are still on disk";

// True when `target` names one of the files of the data folder that a
// backup may not replace (the vaults, their exchange names, the unlock
// settings and the plaintext notes), also through another form of the path.
bool is_protected_data_file(const std::filesystem::path& target, const std::filesystem::path& data_dir);

boost::asio::awaitable<UnlockOutcome> run_new_vault_flow(std::shared_ptr<Controller> controller,
                                                         bool has_legacy_notes);

}  // namespace tarnix::desktop
