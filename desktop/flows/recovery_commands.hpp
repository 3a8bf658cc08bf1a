#pragma once
// The Recovery Key card of the settings window: checking a written-down
// recovery phrase against the open vault (and keeping a sealed copy of it
// when the vault has none), and showing the phrase again after the owner
// check. The caller has checked the calling window and the decoy refusal;
// afterwards it brings the settings window forward.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kVerifyRecoveryTitle = "Verify your saved recovery key";
inline constexpr std::string_view kVerifyRecoverySubtitle =
    "Enter the 12 words (or legacy recovery code) you saved to confirm it matches this vault.";
inline constexpr std::string_view kRecoveryMatchesTitle = "Recovery key matches this vault";
inline constexpr std::string_view kRecoveryBackupStored =
    "Your saved recovery key is valid and can now be viewed from Recovery Key after authenticating.";
inline constexpr std::string_view kRecoveryUnlocksVault = "Your saved recovery key unlocks this vault.";
inline constexpr std::string_view kRevealReason = "View your Notebook recovery phrase";
inline constexpr std::string_view kCouldNotAuthenticateReveal =
    "Could not authenticate to view your recovery key";
inline constexpr std::string_view kAuthenticationErrorTitle = "Authentication error";

// Asks for the recovery entry in verify mode; on a match stores the backup
// when the vault has none, and shows the match notice. Silent otherwise.
boost::asio::awaitable<void> run_verify_recovery(std::shared_ptr<Controller> controller);

// The owner check, then the stored phrase (or legacy code) in the
// security-details window. Nothing when a display is already open.
boost::asio::awaitable<void> run_reveal_recovery(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
