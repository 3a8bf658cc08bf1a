#include "desktop/controller/sync_cursor_writeback.hpp"

#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "desktop/controller/vault_writer.hpp"

namespace tarnix::desktop {

std::expected<NotebookVault, std::string> seal_notebook_into(const NotebookState& notebook,
                                                             const NotebookVault& vault, const VaultKey& key,
                                                             const std::filesystem::path& target,
                                                             std::uint64_t write_limit) {
  std::expected<NotebookVault, CoreError> sealed = std::unexpected(CoreError(CoreErrorKind::Crypto));
  {
    // Every buffer it outgrows is zeroed before it is freed.
    SecureString plain;
    write_notebook_state_json(notebook, plain.storage());
    sealed = reseal_vault_payload(vault, plain.bytes(), key);
  }
  if (!sealed) return std::unexpected(core_error_text(sealed.error()));
  auto encoded = encode_vault_document(*sealed);
  if (!encoded) return std::unexpected(core_error_text(encoded.error()));
  auto written = write_vault_bytes(
      target, {reinterpret_cast<const std::uint8_t*>(encoded->data()), encoded->size()}, write_limit);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(*sealed);
}

}  // namespace tarnix::desktop
