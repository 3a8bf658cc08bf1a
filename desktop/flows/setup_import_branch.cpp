/*
 * Imports a vault file during set-up and returns it as the unlocked main vault. The picked
 * document is unlocked with the recovery entry, stripped of its sync state, test-decrypted,
 * written as the main vault file and then given a PIN. An empty result means the user stopped or
 * has already seen a notice; an error text is left for the caller to show.
 */
#include "desktop/flows/setup_import_branch.hpp"

#include "core/vault/vault.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_setup_flow.hpp"
#include "desktop/flows/setup_vault_write.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"

namespace tarnix::desktop {

boost::asio::awaitable<UnlockOutcome> run_import_vault_branch(std::shared_ptr<Controller> controller) {
  const auto port = controller->services().dialogs;
  if (!port) co_return std::nullopt;
  auto picked = co_await port->pick_vault_import_file();
  if (!picked) co_return std::nullopt;

  auto document = read_vault_with(controller->flow_slots().files, *picked);
  if (!document) {
    std::string title(kCouldNotOpenTheVault);
    std::string message = core_error_text(document.error());
    co_await show_notice_dialog(port, std::move(title), std::move(message), true);
    co_return std::nullopt;
  }

  std::string title(kUnlockImportedTitle);
  std::string subtitle(kUnlockImportedSubtitle);
  auto entry = co_await prompt_recovery_unlock(controller, *document, std::move(title), std::move(subtitle),
                                               "Unlock", std::nullopt);
  if (!entry) co_return std::nullopt;
  // The key is all that is needed from here on, so the rest of the entry is dropped before the
  // next steps.
  VaultKey key = std::move(entry->key);
  entry.reset();

  // The copy written here carries no sync state: this device has never
  // synced it, and the bucket it came from may not be this device's.
  auto copy = clear_vault_sync_state(*document, &key);
  if (!copy) {
    std::string notice_title(kCouldNotOpenTheVault);
    std::string message = core_error_text(copy.error());
    co_await show_notice_dialog(port, std::move(notice_title), std::move(message), true);
    co_return std::nullopt;
  }
  {
    // Decrypts the copy before anything is written, so a vault that cannot be opened or fails the
    // check leaves no file behind. The scope discards this payload; the one returned comes from
    // the written file.
    auto payload = open_vault_payload(*copy, key);
    if (!payload)
      co_return std::unexpected(std::string(kCouldNotDecryptImported) + core_error_text(payload.error()));
    if (auto checked = check_vault_payload(*payload); !checked) co_return std::unexpected(checked.error());
  }
  auto written =
      write_setup_main_vault(*controller, *copy, key, {kCouldNotSerializeVault, kCouldNotWriteVault});
  if (!written) co_return std::unexpected(std::move(written.error()));

  // The vault file is on disk by now, and stopping the PIN set-up returns without an unlocked
  // vault but does not remove it.
  auto done = co_await run_pin_setup_flow(controller, written->document, key, false);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (!*done) co_return std::nullopt;
  co_return UnlockedVault{std::move(written->payload), std::move(written->document), std::move(key), false};
}

}  // namespace tarnix::desktop
