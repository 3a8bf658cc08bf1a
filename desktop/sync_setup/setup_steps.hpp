#pragma once
// The steps the S3 set-up and the pairing import share: the vault-switch flag,
// the save flush, the bucket examination on the blocking pool, dropping a
// cursor the bucket no longer knows, storing the secret with the settings, and
// the first pull once everything is in place.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/secure.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/sync_setup/bucket_step.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kPendingSavesFailed = "Pending note saves could not complete.";
inline constexpr std::string_view kActiveVaultChanged = "Active vault changed.";

// Writes every queued editor save (starting the worker when idle); false
// after a failed save, whose status the save worker has shown.
boost::asio::awaitable<bool> flush_saves_before_sync_setup(std::shared_ptr<Controller> controller);

// Asks the editor whether it may take in pulled notes and requests a pull, or
// tells the user to finish editing. Nothing for the decoy vault.
boost::asio::awaitable<void> pull_after_sync_setup(std::shared_ptr<Controller> controller);

// Sets or clears ControllerState.vault_switch_in_progress and publishes it.
void set_vault_switch(Controller& controller, bool on);

struct OpenVaultCopy {
  NotebookVault vault;
  VaultKey key;
  VaultTicket ticket;
};
// The open vault with its key when it is still the expected one.
std::optional<OpenVaultCopy> copy_expected_vault(Controller& controller, const json::VaultId& expected);

// sync_bucket_step on the blocking pool; the error as the user's text.
boost::asio::awaitable<std::expected<BucketStepOutcome, std::string>> run_bucket_step(
    std::shared_ptr<Controller> controller, S3SyncConfig settings, SecureString secret, OpenVaultCopy vault);

// After the step: the vault must still be open (else "Active vault changed."),
// its cursor is removed when the step asked for it, then the secret is stored
// and the settings applied, in that order.
boost::asio::awaitable<std::expected<void, std::string>> adopt_bucket(std::shared_ptr<Controller> controller,
                                                                      const OpenVaultCopy& stepped,
                                                                      const BucketStepOutcome& outcome,
                                                                      S3SyncConfig settings,
                                                                      const SecureString& secret);

// Gives the calling window the keyboard focus back after a dialog of the
// main window; set by the command binding, empty in flows without one.
using RefocusCaller = std::function<void()>;

}  // namespace tarnix::desktop
