#pragma once
// Finds the vault on this device or sets one up, and unlocks it: the flow
// behind the page's "open the library". It installs nothing; the command
// that called it merges the launch draft and installs the vault.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "desktop/flows/library_setup_branches.hpp"
#include "desktop/flows/open_library_command.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kLegacyUpgradeTitle = "Unlock your existing vault";
inline constexpr std::string_view kLegacyUpgradeSubtitle =
    "Enter your 12-word recovery phrase (or legacy recovery code) to upgrade this vault to PIN unlock.";

// The vault opened, nothing (the user cancelled or a notice ended a branch)
// or the failure text. `branches` are the import and join set-up choices.
boost::asio::awaitable<UnlockOutcome> run_open_library_flow(std::shared_ptr<Controller> controller,
                                                            LibrarySetupBranches branches);

// The flow as the open-library command takes it.
UnlockFlow make_open_library_flow(LibrarySetupBranches branches);

}  // namespace tarnix::desktop
