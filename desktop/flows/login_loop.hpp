#pragma once
// The login dialog of an existing vault, asked again until the user unlocks
// by PIN, recovery phrase or the device's local unlock, or leaves it.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "desktop/flows/library_setup_branches.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kLoginRecoveryTitle = "Unlock with your recovery phrase";
inline constexpr std::string_view kLoginRecoverySubtitle =
    "Enter the 12 recovery words you saved when setting up Tarnixleaf (or a legacy 64-character recovery "
    "code).";
inline constexpr std::string_view kCouldNotUnlockVault = "Could not unlock vault: ";

// `vault` is the main vault as read at the flow's start. The PIN hand-over
// slot is empty when this returns, also when it is dropped mid-wait.
boost::asio::awaitable<UnlockOutcome> run_login_loop(std::shared_ptr<Controller> controller,
                                                     NotebookVault vault);

}  // namespace tarnix::desktop
