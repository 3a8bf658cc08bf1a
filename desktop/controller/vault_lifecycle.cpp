/*
 * Installs, exports and reseals the controller's vault, prepares the one a self-test starts with,
 * and ends background work at exit. Functions that touch shared state copy or change it under the
 * state lock, then do sealing, file writes and UI calls after releasing it. A changed notebook
 * goes through write_open_vault, which checks the caller's ticket and publishes the new document.
 * Export bypasses that path: it works on a private copy and leaves the open vault as it was. The
 * self-test path creates its file through write_new_vault_file and hands the vault, key and
 * notebook text back without installing them.
 */
#include "desktop/controller/vault_lifecycle.hpp"

#include <array>
#include <system_error>

#include "core/util/secure.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/sync_hooks.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "platform/linux/atomic_file.hpp"

namespace tarnix::desktop {

namespace {

// The canonical form of an existing file; a name that cannot be resolved is
// compared as given.
std::filesystem::path resolved(const std::filesystem::path& path) {
  // canonical follows symbolic links and removes dot segments, so a link that points at
  // notebook.tarnixvault compares equal to the vault file. The error_code overload keeps a path
  // that does not exist from throwing.
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace

void activate_vault(Controller& controller, bool decoy, NotebookVault document, VaultKey key,
                    std::string notebook_json, std::optional<Wire> sync_settings) {
  install_vault(controller, VaultInstall{decoy, std::move(document), key, std::move(notebook_json),
                                         std::move(sync_settings)});
  // Comes after the install, so that what the UI is told can already reflect the new vault.
  publish_ui_state(controller);
}

std::expected<void, std::string> export_vault_file(Controller& controller,
                                                   const std::filesystem::path& target) {
  const auto& dir = controller.services().data_dir;
  static constexpr std::array<std::string_view, 5> kOwnFiles = {
      "notebook.tarnixvault", "notebook-aux.tarnixvault", "unlock-config.json",
      "notebook.previous.tarnixvault", "notebook.restoring.tarnixvault"};
  // Both sides go through resolved, so the comparison sees the real files and not their spelling.
  // With a data folder /d, a target of /d/sub/../unlock-config.json is refused once that file and
  // folder exist.
  auto resolved_target = resolved(target);
  for (auto name : kOwnFiles) {
    if (resolved_target.compare(resolved(dir / name)) == 0)
      return std::unexpected(std::string(kExportOwnFile));
  }
  std::optional<NotebookVault> document;
  std::optional<VaultKey> key;
  {
    auto state = controller.state().lock();
    // Tested before the missing-vault case, with a text that gives no reason.
    if (state->decoy_active) return std::unexpected(std::string(kExportUnavailable));
    if (!state->vault) return std::unexpected(std::string(kNoVaultUnlocked));
    // The document and key are copied so that the lock is free during the slow sealing and
    // writing. A save published after this point does not change what is exported.
    document = state->vault;
    key = state->vault_key;
  }
  // Changes only the local copy; the document in the state keeps its sync data. A missing key is
  // passed on as null.
  auto copy = clear_vault_sync_state(*document, key ? &*key : nullptr);
  if (!copy) return std::unexpected("Export failed: " + core_error_text(copy.error()));
  auto encoded = encode_vault_document(*copy);
  if (!encoded) return std::unexpected("Export encoding failed: " + core_error_text(encoded.error()));
  auto written = platform::write_file_atomically(target, text_bytes(*encoded), false);
  if (!written) return std::unexpected("Export failed: " + platform::display_platform_error(written.error()));
  return {};
}

void cancel_close(Controller& controller) {
  bool queue_empty = false;
  bool has_sync = false;
  {
    // Both facts are read in the same hold that clears closing, so they describe one moment. The
    // UI and sync calls below run after the lock is released.
    auto state = controller.state().lock();
    state->closing = false;
    queue_empty = state->save_queue.empty();
    has_sync = state->sync_settings.has_value();
  }
  if (auto& ui = controller.services().ui) ui->send_set_closing(false);
  publish_ui_state(controller);
  // With saves still queued, no sync is scheduled here; without sync settings there is nothing to
  // schedule.
  if (queue_empty && has_sync) schedule_sync_after_save(controller);
}

void shutdown_controller(Controller& controller) {
  const auto& services = controller.services();
  // The dialogs, relay and clipboard services may be absent, so each is tested before use.
  if (services.dialogs) {
    services.dialogs->close_settings_window();
    services.dialogs->cancel_sensitive_display();
  }
  controller.stop_pairing_camera();
  // Background work ends before media and the relay: a poll still running
  // could join the relay room again after it was left.
  stop_poll_task(controller);
  std::optional<platform::TaskHandle> sync_after_save;
  {
    auto state = controller.state().lock();
    // The handle is taken out under the lock and aborted after it. A moved-from optional still
    // counts as holding a value, so the reset is what makes the state show no task.
    sync_after_save = std::move(state->sync_after_save_task);
    state->sync_after_save_task.reset();
  }
  if (sync_after_save) sync_after_save->abort();
  controller.media().reset_media_state();
  if (services.relay) services.relay->disconnect_relay();
  if (services.clipboard) services.clipboard->clear_clipboard_now();
}

std::expected<NotebookVault, std::string> seal_and_write_vault_state(Controller& controller,
                                                                     const VaultTicket& ticket,
                                                                     const NotebookState& notebook) {
  const std::uint64_t limit = controller.services().vault_write_limit;
  auto written = write_open_vault(
      controller, ticket,
      [&](const NotebookVault& latest, const VaultKey& key,
          const std::filesystem::path& target) -> std::expected<NotebookVault, std::string> {
        // expected needs a starting value, and this error is replaced before it is read. Declaring
        // the result outside the block lets the plaintext buffer end before encoding and the file
        // write begin.
        std::expected<NotebookVault, CoreError> sealed = std::unexpected(CoreError(CoreErrorKind::Crypto));
        {
          SecureString plain;  // zeroed, also every buffer it outgrows
          write_notebook_state_json(notebook, plain.storage());
          // Seals into the latest published document that the writer hands in, so a caller cannot
          // bring back an older one it read earlier.
          sealed = reseal_vault_payload(latest, plain.bytes(), key);
        }
        if (!sealed) return std::unexpected(core_error_text(sealed.error()));
        auto encoded = encode_vault_document(*sealed);
        if (!encoded) return std::unexpected(core_error_text(encoded.error()));
        if (auto ok = write_vault_bytes(target, text_bytes(*encoded), limit); !ok)
          return std::unexpected(ok.error());
        // The returned document is what write_open_vault publishes, so it must be the same one
        // whose bytes were just written.
        return std::move(*sealed);
      });
  // Only the text is passed on. A caller can tell a changed vault from a failed write by the text
  // alone, as the error kind is dropped here.
  if (!written) return std::unexpected(std::move(written.error().text));
  return std::move(*written);
}

NotebookState self_test_fixture_notebook(const std::string& device_name) {
  NotebookState state;
  state.sort = std::string(kDefaultNotebookSort);
  Note older;
  older.title = "Older startup fixture";
  older.body = "<p>Older note</p>";
  // The times 1 and 2 differ so that the two notes have a definite order by date, with the welcome
  // note as the newer one.
  older.created = 1;
  older.updated = 1;
  Note welcome;
  welcome.title = "Welcome to Notebook";
  welcome.body = std::string("<p>Start a new note with <strong>") + "Ctrl N" +
                 "</strong>, or press <strong>E</strong> to edit this one.</p>";
  welcome.created = 2;
  welcome.updated = 2;
  welcome.device = device_name;
  state.notes = {std::move(older), std::move(welcome)};
  return state;
}

std::expected<std::optional<SelfTestVault>, std::string> create_self_test_vault(Controller& controller) {
  const auto& services = controller.services();
  auto path = vault_file_path(services.data_dir, false);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at the vault path counts as an
  // existing file and no new vault is created.
  auto status = std::filesystem::symlink_status(path, ec);
  // Not found can arrive as an error code or as a status with no error; both lead to creation.
  // Another error, such as a denied permission, must stop here and not be taken for a missing
  // vault.
  const bool not_found =
      (ec == std::errc::no_such_file_or_directory) || (!ec && !std::filesystem::exists(status));
  if (ec && !not_found) return std::unexpected("Could not read vault: " + ec.message());
  if (not_found) {
    std::string device = services.system_info ? services.system_info->get_device_name() : std::string();
    std::string json;
    write_notebook_state_json(self_test_fixture_notebook(device), json);
    auto key = new_vault_key();
    auto created = create_vault_with_new_phrase(text_bytes(json), key);
    if (!created) return std::unexpected("Could not create vault: " + core_error_text(created.error()));
    auto encoded = encode_vault_document(created->vault);
    if (!encoded) return std::unexpected("Could not serialize vault: " + core_error_text(encoded.error()));
    // The existence check is repeated under the vault-write lock, so a file that appeared since
    // the check above gives an error.
    if (auto ok = write_new_vault_file(controller, path, text_bytes(*encoded)); !ok) {
      return std::unexpected("Could not write vault: " + ok.error());
    }
    return std::optional<SelfTestVault>(SelfTestVault{std::move(created->vault), key, std::move(json)});
  }
  auto document = read_vault_file(path);
  if (!document) return std::unexpected("Could not read vault: " + core_error_text(document.error()));
  // No unlock service, no key, or a payload that does not open all give an empty result and not an
  // error, so the caller can tell a locked vault from a broken one.
  if (!services.local_unlock) return std::optional<SelfTestVault>();
  auto key = services.local_unlock->unwrap_local_unlock_key(document->id, kSelfTestUnlockPrompt);
  if (!key) return std::optional<SelfTestVault>();
  auto plain = open_vault_payload(*document, *key);
  if (!plain) return std::optional<SelfTestVault>();
  // A payload that opened but fails the check is an error, unlike the locked cases above.
  if (auto checked = check_vault_payload(*plain); !checked)
    return std::unexpected(std::move(checked.error()));
  std::string text(reinterpret_cast<const char*>(plain->data()), plain->size());
  return std::optional<SelfTestVault>(SelfTestVault{std::move(*document), *key, std::move(text)});
}

}  // namespace tarnix::desktop
