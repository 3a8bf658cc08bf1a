#include "desktop/controller/evernote_import.hpp"

#include <optional>
#include <unordered_set>
#include <utility>

#include "core/enex/enex_reader.hpp"
#include "core/enex/note_ids.hpp"
#include "core/sanitize/note_fields.hpp"
#include "core/sync/attachment_scan.hpp"
#include "core/sync/object_id.hpp"
#include "core/util/secure.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/seal.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/save_failure.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_hooks.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

namespace asio = boost::asio;

std::string import_too_large_text(std::uint64_t size, std::uint64_t limit) {
  return std::string(kEvernoteImportFailed) + "with these notes the vault would be " + megabytes_text(size) +
         ", over its limit of " + megabytes_text(limit) + ". No notes were imported.";
}

std::string import_attachment_too_large_text(std::string_view title, std::uint64_t size) {
  const std::string name =
      title.empty() ? std::string("an untitled note") : "the note \"" + std::string(title) + "\"";
  return std::string(kEvernoteImportFailed) + name + " has an attachment of " + megabytes_text(size) +
         ", and attachments must be 24 MB or smaller. No notes were imported.";
}

std::string importing_text(const std::filesystem::path& path) {
  return "Importing \xE2\x80\x9C" + path.filename().string() + "\xE2\x80\x9D\xE2\x80\xA6";
}

std::size_t append_new_notes(NotebookState& notebook, std::span<const Note> imported) {
  std::unordered_set<std::string> ids = collect_note_ids(notebook.notes);
  std::size_t added = 0;
  for (const Note& note : imported) {
    if (!ids.insert(note.id.value_or(std::string())).second) continue;
    Note copy = note;
    sanitize_note_fields(copy);
    notebook.notes.push_back(std::move(copy));
    ++added;
  }
  return added;
}

namespace {

// Every attachment of a note travels to the vault's other devices as one
// sealed object, no larger than kBlobObjectLimit: a note holding a larger one
// would fail every sync run of the vault. The refusal of the first such
// attachment among `added`, if any.
std::optional<std::string> attachment_over_limit(std::span<const Note> added) {
  for (const Note& note : added) {
    for (std::size_t from = 0; auto match = find_inline_data_url(note.body, from);) {
      from = match->end;
      if (!match->quote_follows) continue;  // stays in the text, not a separate object
      const std::string_view url(note.body.data() + match->value_begin, match->end - match->value_begin);
      if (url.size() + kSealOverhead <= kBlobObjectLimit) continue;
      const std::size_t base64 = url.size() - (url.find(";base64,") + 8);
      return import_attachment_too_large_text(note.title, base64 / 4 * 3);
    }
  }
  return std::nullopt;
}

struct MergeOutcome {
  std::expected<std::size_t, VaultWriteError> added;
  std::vector<Note> notes;  // the notebook's notes as written
};

// Under the vault writer: the current document of the vault the ticket names,
// with the new notes added, sealed and written; the notebook text is published
// with the document. Blocking.
MergeOutcome merge_into_open_vault(Controller& controller, const VaultTicket& ticket,
                                   std::span<const Note> imported) {
  const std::uint64_t limit = controller.services().vault_write_limit;
  std::size_t added = 0;
  std::vector<Note> notes;
  SecureString text;  // zeroed, also every buffer it outgrows
  auto written = write_open_vault(
      controller, ticket,
      [&](const NotebookVault& latest, const VaultKey& key,
          const std::filesystem::path& target) -> std::expected<NotebookVault, std::string> {
        auto notebook = read_vault_state(latest, key, latest.id);
        if (!notebook) return std::unexpected(std::move(notebook.error()));
        added = append_new_notes(*notebook, imported);
        const std::span<const Note> new_notes(notebook->notes.end() - static_cast<std::ptrdiff_t>(added),
                                              notebook->notes.end());
        if (auto refusal = attachment_over_limit(new_notes)) return std::unexpected(std::move(*refusal));
        write_notebook_state_json(*notebook, text.storage());
        auto sealed = reseal_vault_payload(latest, text.bytes(), key);
        if (!sealed) return std::unexpected(core_error_text(sealed.error()));
        auto encoded = encode_vault_document(*sealed);
        if (!encoded) return std::unexpected(core_error_text(encoded.error()));
        // Said here with both sizes: the writer's own refusal reads as if the
        // chosen export were the file that is too large.
        if (encoded->size() > limit) return std::unexpected(import_too_large_text(encoded->size(), limit));
        if (auto ok = write_vault_bytes(target, text_bytes(*encoded), limit); !ok)
          return std::unexpected(std::move(ok.error()));
        notes = std::move(notebook->notes);
        return std::move(*sealed);
      },
      [&](ControllerState& state) { state.replace_notebook_json(NotebookText(text.view())); });
  if (!written) return MergeOutcome{std::unexpected(std::move(written.error())), {}};
  return MergeOutcome{added, std::move(notes)};
}

// The blocking jobs are built outside the coroutine: GCC 12 mishandles
// lambda temporaries inside a co_await expression.
auto make_read_job(const std::filesystem::path& path) {
  return [path] { return import_enex_file(path); };
}

auto make_merge_job(std::shared_ptr<Controller> controller, const VaultTicket& ticket,
                    std::shared_ptr<const std::vector<Note>> notes, std::function<void()> before) {
  return [controller = std::move(controller), ticket, notes = std::move(notes), before = std::move(before)] {
    if (before) before();
    return merge_into_open_vault(*controller, ticket, *notes);
  };
}

// Reading the export and adding its notes, once the editor agreed.
asio::awaitable<std::expected<EvernoteImport, std::string>> read_and_add_notes(
    std::shared_ptr<Controller> controller, const std::filesystem::path& path, EvernoteImportSeams seams) {
  const ControllerServices& services = controller->services();
  auto read_job = make_read_job(path);
  auto read = co_await platform::run_blocking(*services.blocking, std::move(read_job));
  if (!read) co_return std::unexpected(std::string(kEvernoteImportFailed) + std::string(kImportTaskEnded));
  if (!*read) co_return std::unexpected(std::string(kEvernoteImportFailed) + core_error_text(read->error()));
  auto notes = std::make_shared<const std::vector<Note>>(std::move(**read));

  const bool flushed = co_await flush_pending_saves(controller, false);
  if (!flushed) co_return std::unexpected(std::string(kPendingSavesIncomplete));

  // The vault the import is for; the writer checks it again before writing.
  std::optional<VaultTicket> ticket;
  std::string_view refusal;
  {
    auto state = controller->state().lock();
    if (!state->vault)
      refusal = kImportNoVaultUnlocked;
    else if (!state->vault_key)
      refusal = kImportNoVaultKey;
    else
      ticket = state->open_ticket();
  }
  if (!ticket) co_return std::unexpected(std::string(refusal));

  auto merge_job = make_merge_job(controller, *ticket, notes, seams.before_merge);
  auto merged = co_await platform::run_blocking(*services.blocking, std::move(merge_job));
  if (!merged) co_return std::unexpected(std::string(kEvernoteImportFailed) + std::string(kImportTaskEnded));
  if (!merged->added) {
    const VaultWriteError& error = merged->added.error();
    if (error.kind == VaultWriteError::Kind::VaultChanged)
      co_return std::unexpected(std::string(kVaultChangedDuringImport));
    co_return std::unexpected(error.text);
  }

  // The page takes the notes as a pull's, keeping its list and open note in
  // view; only when it does not is it reloaded (a blank page until the
  // notebook is read again).
  if (!co_await services.ui->apply_synced_notes_in_editor(std::move(merged->notes)))
    services.ui->reload_editor();
  controller->set_status_string("Imported " + std::to_string(*merged->added) + " notes");
  if (!ticket->decoy) {
    if (seams.schedule_sync)
      seams.schedule_sync(*controller);
    else
      schedule_sync_after_save(*controller);
  }
  co_return EvernoteImport{*notes, *merged->added};
}

}  // namespace

asio::awaitable<std::expected<EvernoteImport, std::string>> import_evernote_notes(
    std::shared_ptr<Controller> controller, std::filesystem::path path, EvernoteImportSeams seams) {
  const auto reply = co_await controller->services().ui->ask_editor_reload_reply();
  if (reply == EditorReply::No) {
    controller->set_status(kFinishEditingBeforeImport);
    co_return std::unexpected(std::string(kFinishEditingBeforeImport) + ".");
  }
  // No answer in time says nothing of editing; the page might still hold
  // typing, so the export is left unread rather than the page reloaded.
  if (reply == EditorReply::NoAnswer) {
    controller->set_status(kEditorNoAnswerBeforeImport);
    co_return std::unexpected(std::string(kEditorNoAnswerBeforeImport));
  }
  // Said at once, in place of whatever an earlier import left there: reading
  // and writing a large export takes a while.
  const std::string importing = importing_text(path);
  controller->set_status_string(importing);
  auto imported = co_await read_and_add_notes(controller, path, std::move(seams));
  // A failure takes the line back, unless something else was said meanwhile.
  // Another vault opened meanwhile hears nothing of this one's import: the
  // line is only cleared.
  if (!imported && controller->last_status_text() == importing) {
    const bool other_vault = imported.error() == kVaultChangedDuringImport;
    controller->set_status_string(other_vault ? std::string() : imported.error());
  }
  co_return imported;
}

}  // namespace tarnix::desktop
