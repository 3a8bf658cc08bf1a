#include "desktop/flows/flow_files.hpp"

#include "core/vault/vault.hpp"
#include "platform/base/errors.hpp"

namespace tarnix::desktop {

std::expected<bool, std::error_code> file_exists(const FlowFiles& files, const std::filesystem::path& path) {
  const std::error_code ec = files.status(path);
  if (!ec) return true;
  if (ec == std::errc::no_such_file_or_directory) return false;
  return std::unexpected(ec);
}

std::expected<NotebookVault, CoreError> read_vault_with(const FlowFiles& files,
                                                        const std::filesystem::path& path) {
  SecureBytes bytes;
  const std::error_code ec = files.read(path, kVaultFileLimit, bytes);
  if (ec == std::errc::file_too_large) return std::unexpected(CoreError(CoreErrorKind::VaultFileTooLarge));
  if (ec) return std::unexpected(CoreError::io(ec));
  auto vault = parse_vault_document(std::span<const std::uint8_t>(bytes));
  if (!vault) {
    if (vault.error().kind == CoreErrorKind::UnsupportedVaultVersion)
      return std::unexpected(std::move(vault.error()));
    return std::unexpected(CoreError(CoreErrorKind::NotAVaultFile));
  }
  return std::move(*vault);
}

std::string io_error_text(std::error_code ec) {
  return platform::display_platform_error(platform::PlatformError::io(ec));
}

}  // namespace tarnix::desktop
