#include "desktop/controller/sync_cursor_writeback.hpp"

#include "core/vault/core_error.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/vault_writer.hpp"

namespace tarnix::desktop {

std::expected<NotebookVault, std::string> seal_notebook_into(const NotebookState& notebook,
                                                             const NotebookVault& vault, const VaultKey& key,
                                                             const std::filesystem::path& target,
                                                             std::uint64_t write_limit) {
  // Sealed as its text is written, encoded as the file is written: neither
  // the plaintext nor the file's text is ever held whole.
  auto sealed = reseal_vault_notebook(vault, notebook, key, 0);
  if (!sealed) return std::unexpected(core_error_text(sealed.error()));
  auto written = write_vault_document(target, *sealed, write_limit);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(*sealed);
}

}  // namespace tarnix::desktop
