#pragma once
// The set-up choice "import_vault": a vault file the user picks, unlocked
// with its recovery phrase, written as this device's main vault without its
// sync state and given a PIN. The picked file itself is never changed.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "desktop/flows/library_setup_branches.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kCouldNotOpenTheVault = "Could not open the vault";
inline constexpr std::string_view kUnlockImportedTitle = "Unlock imported vault";
inline constexpr std::string_view kUnlockImportedSubtitle =
    "Enter the 12 recovery words (or legacy recovery code) for this vault.";
inline constexpr std::string_view kCouldNotDecryptImported = "Could not decrypt imported vault: ";
inline constexpr std::string_view kCouldNotSerializeVault = "Could not serialize vault: ";
inline constexpr std::string_view kCouldNotWriteVault = "Could not write vault: ";

boost::asio::awaitable<UnlockOutcome> run_import_vault_branch(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
