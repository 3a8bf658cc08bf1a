/*
 * Makes a vault in memory, has the user save its recovery words, and only then puts it on disk and
 * sets up a PIN. The bytes to seal are empty or come from the plaintext notes file, and both the
 * backup and the main vault are read back and opened before the flow goes on. With old notes the
 * order is backup, main vault, removal of the plaintext, PIN, so the plaintext goes only after two
 * sealed copies have proven to open. A step the user leaves ends the flow with an empty outcome, a
 * failure ends it with a text.
 */
#include "desktop/flows/new_vault_flow.hpp"

#include <sys/stat.h>

#include <array>

#include "core/util/text_bytes.hpp"
#include "core/vault/recovery.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_setup_flow.hpp"
#include "desktop/flows/unlocked_vault.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "platform/base/paths.hpp"
#include "platform/linux/atomic_file.hpp"

namespace tarnix::desktop {
namespace fs = std::filesystem;
namespace {

// The resolved form of a path; for a file that does not exist yet its
// folder is resolved; a path that cannot be resolved is used as given.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical;
}

// Last change of the notes file in ms since 1970; none when unknown or earlier.
std::optional<std::int64_t> file_millis(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  // Whole seconds and the nanosecond rest are joined in ms: 5 s and 250,000,000 ns give 5000 + 250
  // = 5250.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

// The bytes sealed into the new vault: empty, the old notes as a stored
// list with their date, or the notes file's bytes as they are.
std::expected<SecureBytes, std::string> initial_payload(Controller& controller, bool has_legacy_notes) {
  if (!has_legacy_notes) return SecureBytes();
  const auto path = platform::notes_json_path(controller.services().data_dir);
  SecureBytes bytes;
  if (auto ec = controller.flow_slots().files.read(path, kVaultFileLimit, bytes); ec)
    return std::unexpected(std::string(kCouldNotReadExistingNotes) + io_error_text(ec));
  // The check comes before any conversion, so notes that fail it end the flow while nothing has
  // been made or written yet.
  if (auto checked = check_vault_payload(bytes); !checked) return std::unexpected(checked.error());
  // Only a bare list of texts is wrapped with a date; notes in another form that passed the check
  // are sealed byte for byte.
  auto texts = parse_string_list_json(bytes);
  if (!texts) return bytes;
  LegacyNotesPayload legacy{std::move(*texts), 0};
  // The date is taken from the file, and from the clock only when the file gives none.
  legacy.legacy_date = file_millis(path).value_or(
      static_cast<std::int64_t>(now_unix_millis(controller.services().clock->wall_now())));
  std::string json;
  write_legacy_notes_json(legacy, json);
  SecureBytes out = secure_bytes(text_bytes(json));
  // The plain strings are overwritten by hand, as a std::string does not clear its memory when
  // freed. This has to follow the copy into `out`, which reads `json`.
  secure_zero(json.data(), json.size());
  for (auto& note : legacy.legacy_notes) secure_zero(note.data(), note.size());
  return out;
}

// Writes the encrypted backup to the chosen file and proves the phrase
// opens it; the file stays where it was written when a check fails.
std::expected<void, std::string> write_and_verify_backup(const FlowFiles& files, const fs::path& target,
                                                         const NotebookVault& vault,
                                                         const SecureString& phrase) {
  auto encoded = encode_vault_document(vault);
  if (!encoded) return std::unexpected(core_error_text(encoded.error()));
  // This write may replace a file already at the target, so the caller must have ruled out the
  // data folder's own files first.
  if (auto written = platform::write_file_atomically(target, text_bytes(*encoded), false, files.atomic);
      !written)
    return std::unexpected("Could not save encrypted backup: " +
                           platform::display_platform_error(written.error()));
  auto backup = read_vault_with(files, target);
  if (!backup) return std::unexpected("Could not verify backup vault: " + core_error_text(backup.error()));
  // The key is derived from the phrase and the document read back from disk, not taken from
  // memory: the backup is of use only if the words alone open it.
  auto key = unlock_with_recovery(*backup, phrase.view());
  if (!key) return std::unexpected(core_error_text(key.error()));
  auto payload = open_vault_payload(*backup, *key);
  if (!payload) return std::unexpected(core_error_text(payload.error()));
  if (auto checked = check_vault_payload(*payload); !checked) return std::unexpected(checked.error());
  return {};
}

// What was read back from the file, not the copy in memory, so the caller goes on with what the
// disk really holds.
struct WrittenVault {
  NotebookVault document;
  SecureBytes payload;
};

// Writes the new main vault without ever replacing a file there, reads it
// back and opens it with the key.
std::expected<WrittenVault, std::string> write_and_verify_main(Controller& controller,
                                                               const NotebookVault& vault,
                                                               const VaultKey& key) {
  const FlowFiles& files = controller.flow_slots().files;
  const auto path = vault_file_path(controller.services().data_dir, false);
  auto encoded = encode_vault_document(vault);
  if (!encoded) return std::unexpected(core_error_text(encoded.error()));
  {
    // The lock covers the write and its count only; it is released before the file is read back
    // and decrypted.
    auto writer = controller.vault_writer().lock();
    // If a vault file has appeared here since the flow began, the write fails and that file stays
    // as it was.
    auto written = platform::write_file_no_replace(path, text_bytes(*encoded), true, files.atomic);
    if (!written)
      return std::unexpected("Could not write vault: " + platform::display_platform_error(written.error()));
    ++writer->writes;
  }
  auto document = read_vault_with(files, path);
  if (!document) return std::unexpected("Could not verify saved vault: " + core_error_text(document.error()));
  auto payload = open_vault_payload(*document, key);
  if (!payload) return std::unexpected(core_error_text(payload.error()));
  if (auto checked = check_vault_payload(*payload); !checked) return std::unexpected(checked.error());
  return WrittenVault{std::move(*document), std::move(*payload)};
}

}  // namespace

bool is_protected_data_file(const fs::path& target, const fs::path& data_dir) {
  static constexpr std::array<std::string_view, 6> kOwnFiles = {
      "notebook.tarnixvault",          "notebook-aux.tarnixvault",       "unlock-config.json",
      "notebook.previous.tarnixvault", "notebook.restoring.tarnixvault", "notes.json"};
  // Both sides are resolved before they are compared, so a target such as
  // `data_dir/sub/../notes.json` or one reached through a symlinked folder still matches
  // `notes.json`.
  const auto chosen = resolved(target);
  for (auto name : kOwnFiles) {
    if (chosen.compare(resolved(data_dir / name)) == 0) return true;
  }
  return false;
}

boost::asio::awaitable<UnlockOutcome> run_new_vault_flow(std::shared_ptr<Controller> controller,
                                                         bool has_legacy_notes) {
  const auto& services = controller->services();
  const FlowFiles& files = controller->flow_slots().files;
  auto port = services.dialogs;
  if (!port) co_return std::nullopt;

  // Read before any dialog is shown, so unreadable notes are reported before the user writes down
  // words for a vault that cannot be made.
  auto payload = initial_payload(*controller, has_legacy_notes);
  if (!payload) co_return std::unexpected(std::move(payload.error()));

  std::vector<SecureString> words = generate_recovery_words();
  // Joined now because the word list is moved into the dialog below, while the phrase is needed
  // again for the checks.
  const SecureString phrase = join_recovery_words(words);
  std::optional<NotebookVault> vault;
  std::string fingerprint;
  {
    // The first key lives only in this block; the sealed document and the fingerprint shown to the
    // user are what outlast it.
    const VaultKey made_key = new_vault_key();
    auto created = create_vault_document(*payload, made_key, phrase.view());
    if (!created) co_return std::unexpected(core_error_text(created.error()));
    vault = std::move(*created);
    fingerprint = vault_fingerprint(*vault, made_key);
  }
  // The document holds the sealed copy, so the plaintext is dropped before the wait for the user,
  // which has no time limit here.
  payload->clear();

  // Nothing is written before the user has saved the words.
  if (!co_await port->show_save_recovery(std::move(words), fingerprint)) co_return std::nullopt;

  // Deriving the key anew from the phrase proves that the saved words open this vault before a
  // file depends on them. This key is the one used from here on.
  auto key = unlock_with_recovery(*vault, phrase.view());
  if (!key)
    co_return std::unexpected("Could not verify newly created recovery key: " + core_error_text(key.error()));

  if (has_legacy_notes) {
    // The backup comes before the main vault: leaving the picker or a failed backup ends the flow
    // with the plaintext notes in place and no main vault written.
    auto target = co_await port->pick_vault_export_file(std::string(kBackupFileName));
    if (!target) co_return std::nullopt;
    if (is_protected_data_file(*target, services.data_dir)) {
      co_await show_notice_dialog(port, std::string(kChooseDifferentLocation),
                                  std::string(kBackupCannotReplace), true);
      // The vault made so far exists only in memory and is dropped here; another run makes a new
      // key and new words.
      co_return std::nullopt;
    }
    if (auto backed_up = write_and_verify_backup(files, *target, *vault, phrase); !backed_up)
      co_return std::unexpected(std::move(backed_up.error()));
  }

  auto written = write_and_verify_main(*controller, *vault, *key);
  if (!written) co_return std::unexpected(std::move(written.error()));

  if (has_legacy_notes) {
    // A failed removal is only shown as a notice, since the notes are by now in a vault proven to
    // open.
    if (auto ec = files.remove(platform::notes_json_path(services.data_dir)); ec)
      co_await show_notice_dialog(port, std::string(kPlainNotesStillOnDisk), io_error_text(ec), true);
  }

  // The main vault is already on disk here. If the user leaves the PIN step, the file stays, and
  // the next open finds it and, with no PIN slot stored, asks for a PIN again.
  auto done = co_await run_pin_setup_flow(controller, written->document, *key, false);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (!*done) co_return std::nullopt;
  co_return UnlockedVault{std::move(written->payload), std::move(written->document), std::move(*key), false};
}

}  // namespace tarnix::desktop
