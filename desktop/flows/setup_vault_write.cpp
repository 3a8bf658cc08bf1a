/*
 * Writes the first main vault file of a set-up and proves it readable before handing it back. The
 * document is encoded, written under the vault writer's lock, read from disk again, decrypted with
 * the key and checked. The caller receives the document and payload from that second read, not the
 * ones it passed in.
 */
#include "desktop/flows/setup_vault_write.hpp"

#include "core/sync/own_changes.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "platform/base/paths.hpp"
#include "platform/linux/atomic_file.hpp"

namespace tarnix::desktop {

std::expected<WrittenMainVault, std::string> write_setup_main_vault(Controller& controller,
                                                                    const NotebookVault& document,
                                                                    const VaultKey& key,
                                                                    SetupWriteTexts texts) {
  const FlowFiles& files = controller.flow_slots().files;
  const auto path = vault_file_path(controller.services().data_dir, false);
  // Encoding comes before the lock and the write, so a document that cannot be encoded touches no
  // file.
  auto encoded = encode_vault_document(document);
  if (!encoded) return std::unexpected(std::string(texts.encode_failure) + core_error_text(encoded.error()));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(encoded->data()),
                                            encoded->size());
  {
    // Held for the write and the counter together, and dropped before the slower read-back. The
    // counter moves after a successful write alone.
    auto writer = controller.vault_writer().lock();
    auto written = platform::write_file_no_replace(path, bytes, true, files.atomic);
    if (!written)
      return std::unexpected(std::string(texts.write_failure) +
                             platform::display_platform_error(written.error()));
    ++writer->writes;
  }
  // What an earlier version kept beside a vault of this id is no state of the new file.
  remove_old_own_changes_log(platform::own_changes_folder_path(controller.services().data_dir), document.id);
  // From here a failure returns an error although the file has been written.
  auto back = read_vault_with(files, path);
  if (!back) return std::unexpected(std::string(kCouldNotVerifySavedVault) + core_error_text(back.error()));
  auto payload = open_vault_payload(*back, key);
  if (!payload)
    return std::unexpected(std::string(kCouldNotVerifySavedVault) + core_error_text(payload.error()));
  if (auto checked = check_vault_payload(*payload); !checked) return std::unexpected(checked.error());
  return WrittenMainVault{std::move(*back), std::move(*payload)};
}

}  // namespace tarnix::desktop
