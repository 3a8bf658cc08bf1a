#pragma once
// The single vault writer: the one entry point of every path that writes a
// whole vault file (save worker, sealing a notebook into the open vault, the
// self-test fixture; later sync write-back, recovery backup, draft merge,
// imports). Each call runs on a blocking-pool thread and, holding the
// vault-write lock throughout:
//   1. re-checks under the main lock that the open vault still matches the
//      writer's ticket (id, role, vault generation) and copies the latest
//      published document and the key;
//   2. lets the writer apply its change to that document, seal and write;
//   3. publishes the new document under the main lock.
// The main lock is held only for steps 1 and 3; nothing awaits under either lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kMainVaultFileName = "notebook.tarnixvault";
inline constexpr std::string_view kDecoyVaultFileName = "notebook-aux.tarnixvault";
inline constexpr std::string_view kVaultChangedText = "Active vault changed.";

std::filesystem::path vault_file_path(const std::filesystem::path& data_dir, bool decoy);

struct VaultWriteError {
  enum class Kind {
    VaultChanged,  // the ticket no longer matches: nothing was written
    Failed,        // the writer failed: the file was not replaced
  };
  Kind kind = Kind::Failed;
  std::string text;
  // A file refused for passing the size limit: the size it would have had.
  std::uint64_t refused_size = 0;
};

// The writer's step: from the latest document and the key, the new document,
// written to `target` (or the failure text, with the file left as it was).
using VaultFileWrite = std::function<std::expected<NotebookVault, std::string>(
    const NotebookVault& latest, const VaultKey& key, const std::filesystem::path& target)>;

// Publishes more of the state beside the new document, in the same main-lock hold.
using VaultPublish = std::function<void(ControllerState& state)>;

// Blocking; call it from a blocking-pool job, never from a task or the window thread.
std::expected<NotebookVault, VaultWriteError> write_open_vault(Controller& controller,
                                                               const VaultTicket& ticket,
                                                               const VaultFileWrite& write,
                                                               const VaultPublish& publish = {});

// The editor save's step: as VaultFileWrite, with `notebook` holding the
// notebook kept from the last save when it still stands for the stored payload
// (then `latest` comes without its payload: it is not needed), else empty.
// `json_size` holds the plaintext length of the last save. On success the
// step leaves in them the notebook it sealed and its plaintext length (or
// empties `notebook`), and they are kept for the next save.
using NotebookSaveWrite = std::function<std::expected<NotebookVault, std::string>(
    const NotebookVault& latest, const VaultKey& key, const std::filesystem::path& target,
    WipedNotebookState& notebook, std::size_t& json_size)>;

// write_open_vault for the editor save: the new document is moved into the
// state rather than copied and returned. Blocking, as write_open_vault.
std::expected<void, VaultWriteError> write_open_vault_keeping_notebook(Controller& controller,
                                                                       const VaultTicket& ticket,
                                                                       const NotebookSaveWrite& write);

// Writes a vault file for a vault that is not open yet (the self-test fixture)
// under the vault-write lock, only when no file is there: an existing file or
// a failed existence check is an error and nothing is written.
std::expected<void, std::string> write_new_vault_file(Controller& controller,
                                                      const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes);

// The encoded document bytes written atomically (missing folders created),
// refused above `limit` so that an oversized file is never written. The error
// is the platform error's text, or the core text for a file too large.
std::expected<void, std::string> write_vault_bytes(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes, std::uint64_t limit);

// The document encoded as it is written, with the same atomic steps and the
// same refusal above `limit` (then the size the file would have had is left
// in `refused_size` when given): the encoded text is never held whole. A
// document that proves too large only on the way leaves no file behind.
std::expected<void, std::string> write_vault_document(const std::filesystem::path& target,
                                                      const NotebookVault& document, std::uint64_t limit,
                                                      std::uint64_t* refused_size = nullptr);

}  // namespace tarnix::desktop
