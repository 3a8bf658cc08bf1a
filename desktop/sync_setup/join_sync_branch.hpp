#pragma once
// The set-up choice "join_sync": a vault that lives in an S3 / R2 bucket,
// reached by the bucket settings the user types or by a pairing QR code of
// another device. The bucket is read on the blocking pool; the vault is
// written as this device's main vault and given a PIN.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "desktop/flows/library_setup_branches.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kNoVaultFoundTitle = "No vault found";
inline constexpr std::string_view kNoVaultFoundMessage =
    "No Tarnixleaf vault was found in this S3 / R2 bucket and prefix.";
inline constexpr std::string_view kCouldNotLoadSynced = "Could not load synced vault";
inline constexpr std::string_view kCouldNotReadPairing = "Could not read pairing QR";
inline constexpr std::string_view kCouldNotDecryptPaired = "Could not decrypt paired vault: ";
inline constexpr std::string_view kCouldNotWritePaired = "Could not write paired vault: ";

boost::asio::awaitable<UnlockOutcome> run_join_sync_branch(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
