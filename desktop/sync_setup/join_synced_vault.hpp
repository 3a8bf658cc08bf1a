#pragma once
// Joining a vault that already syncs through a bucket, on a device that has
// no vault: the user unlocks the bucket's vault document with its recovery
// phrase, then the S3 secret goes to the secret store, the document becomes
// the main vault file and the bucket settings are adopted, in that order.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "core/s3/settings_records.hpp"
#include "core/util/secure.hpp"
#include "core/vault/notebook_vault.hpp"
#include "desktop/flows/library_setup_branches.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kUnlockSyncedTitle = "Unlock synced vault";
inline constexpr std::string_view kUnlockSyncedSubtitle =
    "Enter the 12 recovery words (or legacy recovery code) for this synced vault.";
inline constexpr std::string_view kCouldNotDecryptJoined = "Could not decrypt joined vault: ";
inline constexpr std::string_view kCouldNotStoreS3Secret = "Could not store S3 secret: ";
inline constexpr std::string_view kCouldNotSaveJoined = "Could not save joined vault: ";
inline constexpr std::string_view kNoSecureStorage = "Secure storage is not available.";

// The joined vault (not yet installed), nothing when the recovery prompt
// ended without a key, or the failure text. `checkpoint` is written as it
// came from the bucket.
boost::asio::awaitable<UnlockOutcome> join_synced_vault(std::shared_ptr<Controller> controller,
                                                        S3SyncConfig settings,
                                                        std::optional<BucketStorageUsage> usage,
                                                        NotebookVault checkpoint, SecureString secret);

// Stores the S3 secret of `vault_id`; the failure as the user's text.
std::expected<void, std::string> store_setup_secret(Controller& controller, const json::VaultId& vault_id,
                                                    const SecureString& secret);

}  // namespace tarnix::desktop
