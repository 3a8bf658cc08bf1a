/*
 * Opens a bucket's vault document with a key from the recovery prompt and makes it this device's
 * vault. The document is first decrypted and checked in memory; only then do the three writes
 * follow, each returning at its first failure. An earlier write is not rolled back when a later
 * one fails.
 */
#include "desktop/sync_setup/join_synced_vault.hpp"

#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/setup_vault_write.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "desktop/sync_setup/sync_config_apply.hpp"

namespace tarnix::desktop {

std::expected<void, std::string> store_setup_secret(Controller& controller, const json::VaultId& vault_id,
                                                    const SecureString& secret) {
  const auto& store = controller.services().secret_store;
  // A missing store is an error, so joining stops here before a vault file exists without its
  // bucket secret.
  if (!store) return std::unexpected(std::string(kCouldNotStoreS3Secret) + std::string(kNoSecureStorage));
  if (auto stored = store->store_secret(vault_id, secret.view()); !stored)
    return std::unexpected(std::string(kCouldNotStoreS3Secret) +
                           platform::display_platform_error(stored.error()));
  return {};
}

boost::asio::awaitable<UnlockOutcome> join_synced_vault(std::shared_ptr<Controller> controller,
                                                        S3SyncConfig settings,
                                                        std::optional<BucketStorageUsage> usage,
                                                        NotebookVault checkpoint, SecureString secret) {
  std::string title(kUnlockSyncedTitle);
  std::string subtitle(kUnlockSyncedSubtitle);
  auto entry = co_await prompt_recovery_unlock(controller, checkpoint, std::move(title), std::move(subtitle),
                                               "Unlock", std::nullopt);
  if (!entry) co_return std::nullopt;
  // Only the key is needed from here on, so the rest of the prompt's result is released at once
  // and not kept through the writes.
  VaultKey key = std::move(entry->key);
  entry.reset();

  {
    // The decrypted payload serves only as proof and is dropped at the end of this block; the
    // vault returned later comes from the write step.
    auto payload = open_vault_payload(checkpoint, key);
    if (!payload)
      co_return std::unexpected(std::string(kCouldNotDecryptJoined) + core_error_text(payload.error()));
    if (auto checked = check_vault_payload(*payload); !checked) co_return std::unexpected(checked.error());
  }
  if (auto stored = store_setup_secret(*controller, checkpoint.id, secret); !stored)
    co_return std::unexpected(std::move(stored.error()));
  auto written = write_setup_main_vault(*controller, checkpoint, key, {"", kCouldNotSaveJoined});
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (auto applied =
          apply_sync_config(*controller, Wire{checkpoint.id, std::move(settings), std::move(usage)});
      !applied)
    co_return std::unexpected(std::move(applied.error()));
  co_return UnlockedVault{std::move(written->payload), std::move(written->document), std::move(key), false};
}

}  // namespace tarnix::desktop
