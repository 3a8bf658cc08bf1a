/*
 * Replaces vault files on disk and keeps the document in the controller state in step with them.
 * The functions that take the controller hold the writer lock for their whole run, and the
 * open-vault ones take the state lock briefly inside it, so code that holds the state lock must
 * not ask for the writer lock. The writes counter rises only after a write succeeded, and a failed
 * write leaves the published document alone. The editor save also carries its plaintext notebook
 * from one save to the next in the writer, to spare work on the stored payload. The last two
 * functions take no lock and only enforce the size limit.
 */
#include "desktop/controller/vault_writer.hpp"

#include <system_error>

#include "core/vault/core_error.hpp"
#include "core/vault/vault.hpp"
#include "platform/linux/atomic_file.hpp"

namespace tarnix::desktop {

std::filesystem::path vault_file_path(const std::filesystem::path& data_dir, bool decoy) {
  return data_dir / (decoy ? kDecoyVaultFileName : kMainVaultFileName);
}

namespace {
bool ticket_holds(const ControllerState& state, const VaultTicket& ticket) {
  // With no vault open there is no ticket to compare, so the answer is false.
  auto open = state.open_ticket();
  return open && *open == ticket;
}
}  // namespace

std::expected<NotebookVault, VaultWriteError> write_open_vault(Controller& controller,
                                                               const VaultTicket& ticket,
                                                               const VaultFileWrite& write,
                                                               const VaultPublish& publish) {
  auto writer = controller.vault_writer().lock();
  // Any other write leaves the kept notebook behind.
  writer->kept_notebook.clear();
  std::optional<NotebookVault> latest;
  std::optional<VaultKey> key;
  {
    auto state = controller.state().lock();
    if (!ticket_holds(*state, ticket)) {
      return std::unexpected(
          VaultWriteError{VaultWriteError::Kind::VaultChanged, std::string(kVaultChangedText)});
    }
    // A matching ticket is taken to mean that a vault and its key are present, since both are
    // dereferenced below without a further check.
    latest = state->vault;
    key = state->vault_key;
  }
  // The role comes from the ticket, so the file chosen belongs to the vault the caller meant.
  auto target = vault_file_path(controller.services().data_dir, ticket.decoy);
  // Runs with the writer lock held and the state lock free, so other code can read the state
  // during sealing and disk work.
  auto written = write(*latest, *key, target);
  if (!written)
    return std::unexpected(VaultWriteError{VaultWriteError::Kind::Failed, std::move(written.error())});
  ++writer->writes;
  {
    // Installs and locks take the vault-write lock, so the ticket still holds;
    // the check stays as the publishing rule.
    auto state = controller.state().lock();
    if (ticket_holds(*state, ticket)) {
      // Copied and not moved, because the same document is also returned to the caller.
      state->vault = *written;
      if (publish) publish(*state);
    }
  }
  return std::move(*written);
}

namespace {

// The document without its payload.
NotebookVault without_payload(const NotebookVault& document) {
  // Copies field by field, so that a large payload is not duplicated just to be thrown away. A
  // field added to the document that the save step needs must be added here too.
  NotebookVault out;
  out.version = document.version;
  out.id = document.id;
  out.recovery = document.recovery;
  out.sealed_recovery = document.sealed_recovery;
  return out;
}

}  // namespace

std::expected<void, VaultWriteError> write_open_vault_keeping_notebook(Controller& controller,
                                                                       const VaultTicket& ticket,
                                                                       const NotebookSaveWrite& write) {
  auto writer = controller.vault_writer().lock();
  std::optional<NotebookVault> latest;
  std::optional<VaultKey> key;
  WipedNotebookState notebook;
  {
    auto state = controller.state().lock();
    if (!ticket_holds(*state, ticket)) {
      return std::unexpected(
          VaultWriteError{VaultWriteError::Kind::VaultChanged, std::string(kVaultChangedText)});
    }
    if (state->vault && writer->kept_notebook.stands_for(*state->vault)) {
      // The notebook is taken out of the writer for the length of this save. If the step fails, it
      // is dropped with this local and not put back.
      notebook = writer->kept_notebook.take();
      latest = without_payload(*state->vault);
    } else {
      // A kept notebook that no longer matches the stored payload must not be reused, so the step
      // gets the full document and an empty notebook.
      writer->kept_notebook.clear();
      latest = state->vault;
    }
    key = state->vault_key;
  }
  auto target = vault_file_path(controller.services().data_dir, ticket.decoy);
  std::size_t json_size = writer->kept_notebook.json_size();
  auto written = write(*latest, *key, target, notebook, json_size);
  if (!written)
    return std::unexpected(VaultWriteError{VaultWriteError::Kind::Failed, std::move(written.error())});
  ++writer->writes;
  // Must come before the move into the state below, because keep still reads the written document.
  // A step that emptied the notebook leaves nothing to keep.
  if (notebook.has_value()) writer->kept_notebook.keep(*written, std::move(notebook), json_size);
  {
    auto state = controller.state().lock();
    // If the ticket no longer holds, the state is left alone, yet the call still succeeds because
    // the file was written.
    if (ticket_holds(*state, ticket)) state->vault = std::move(*written);
  }
  return {};
}

std::expected<void, std::string> write_new_vault_file(Controller& controller,
                                                      const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes) {
  auto writer = controller.vault_writer().lock();
  std::error_code ec;
  // Links are not followed, so even a dangling link counts as a file that is there.
  auto status = std::filesystem::symlink_status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  if (!ec && std::filesystem::exists(status)) return std::unexpected(std::string("File exists"));
  auto written = write_vault_bytes(target, bytes, controller.services().vault_write_limit);
  if (written) ++writer->writes;
  return written;
}

std::expected<void, std::string> write_vault_bytes(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  // The limit itself is allowed: with a limit of 1000, a file of 1000 bytes is written and one of
  // 1001 is refused.
  if (bytes.size() > limit)
    return std::unexpected(core_error_text(CoreError(CoreErrorKind::VaultFileTooLarge)));
  auto status = platform::write_file_atomically(target, bytes, true);
  if (!status) return std::unexpected(platform::display_platform_error(status.error()));
  return {};
}

std::expected<void, std::string> write_vault_document(const std::filesystem::path& target,
                                                      const NotebookVault& document, std::uint64_t limit,
                                                      std::uint64_t* refused_size) {
  // The exact size is worked out only on refusal, and only when the caller asked for it.
  const auto too_large = [&] {
    if (refused_size) *refused_size = encoded_vault_document_size(document);
    return std::unexpected(core_error_text(CoreError(CoreErrorKind::VaultFileTooLarge)));
  };
  // Refused before any file is made when even its unescaped length is too much.
  if (encoded_vault_document_size(document, true) > limit) return too_large();
  bool over_limit = false;
  auto status = platform::write_file_atomically_in_pieces(
      target,
      [&](const platform::AtomicPieceWriter& write) {
        std::uint64_t written = 0;
        std::error_code ec;
        encode_vault_document_in_pieces(document, [&](std::string_view piece) {
          written += piece.size();
          // Tested before the piece is written. With a limit of 100 and pieces of 60 and 50 bytes,
          // the first is written, then the total of 110 stops the encoder and the second never
          // reaches the file.
          if (written > limit) {
            over_limit = true;
            return false;
          }
          ec = write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
          return !ec;
        });
        // ec is still clear when the limit stopped the encoder, so an error must be returned here
        // or the shortened file would count as complete.
        if (over_limit) return std::make_error_code(std::errc::file_too_large);
        return ec;
      },
      true);
  // Looked at before the status, so that the caller gets the too-large text and size and not the
  // platform's error for the aborted write.
  if (over_limit) return too_large();
  if (!status) return std::unexpected(platform::display_platform_error(status.error()));
  return {};
}

}  // namespace tarnix::desktop
