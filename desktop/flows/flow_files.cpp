/*
 * Reads vault files through the replaceable file functions and maps every failure to one small set
 * of errors. The plain reader loads the whole file; the large reader and the head reader first
 * look at the two ends and take a cheaper path when these show the known layout. Whenever the
 * layout is in doubt, both fall back to the plain reader, so its verdict is the one that counts.
 */
#include "desktop/flows/flow_files.hpp"

#include "core/vault/vault.hpp"
#include "core/vault/vault_ends.hpp"
#include "core/vault/written_vault.hpp"
#include "platform/base/errors.hpp"

namespace tarnix::desktop {

std::expected<bool, std::error_code> file_exists(const FlowFiles& files, const std::filesystem::path& path) {
  const std::error_code ec = files.status(path);
  if (!ec) return true;
  // Other failures, such as a denied permission, must not pass for absence, or a caller could
  // treat an existing vault as missing.
  if (ec == std::errc::no_such_file_or_directory) return false;
  return std::unexpected(ec);
}

namespace {

CoreError read_error(std::error_code ec) {
  if (ec == std::errc::file_too_large) return CoreError(CoreErrorKind::VaultFileTooLarge);
  return CoreError::io(ec);
}

std::expected<NotebookVault, CoreError> parse_vault_bytes(std::span<const std::uint8_t> bytes) {
  auto vault = parse_vault_document(bytes);
  if (!vault) {
    // An unsupported version keeps its own error so that it can be told from a file that is no
    // vault. All other parse failures become one kind.
    if (vault.error().kind == CoreErrorKind::UnsupportedVaultVersion)
      return std::unexpected(std::move(vault.error()));
    return std::unexpected(CoreError(CoreErrorKind::NotAVaultFile));
  }
  return std::move(*vault);
}

}  // namespace

std::expected<NotebookVault, CoreError> read_vault_with(const FlowFiles& files,
                                                        const std::filesystem::path& path) {
  SecureBytes bytes;
  const std::error_code ec = files.read(path, kVaultFileLimit, bytes);
  if (ec) return std::unexpected(read_error(ec));
  return parse_vault_bytes(bytes);
}

std::expected<NotebookVault, CoreError> read_large_vault_with(const FlowFiles& files,
                                                              const std::filesystem::path& path) {
  platform::FileEnds ends;
  if (const std::error_code ec = files.read_ends(path, kVaultHeadEdge, kVaultFileLimit, ends); ec) {
    return std::unexpected(read_error(ec));
  }
  // A small file arrives complete in the head: with an edge of 64 KiB, one of 100 KiB is parsed
  // right here and one of 10 MiB goes on.
  if (ends.whole) return parse_vault_bytes(ends.head);
  if (!vault_id_from_ends(ends.head, ends.tail)) return read_vault_with(files, path);
  // The ends have the layout this program writes: the file is read in
  // pieces and its payload decoded as it comes, so that its text is never
  // held whole. A file that proves to be in another layout after all is read
  // again whole and gets the general reader's verdict.
  std::optional<WrittenVaultReader> written;
  // begin creates the reader that take then feeds, so begin has to come first. Another begin would
  // replace the reader and start over.
  const platform::PieceReader reader{
      .begin = [&](std::uint64_t size) { written.emplace(size); },
      .take = [&](std::span<const std::uint8_t> piece) { return written->feed(piece); },
  };
  if (const std::error_code ec = files.read_pieces(path, kVaultFileLimit, reader); ec) {
    return std::unexpected(read_error(ec));
  }
  // The optional is still empty if begin was never called. A finish without a vault is not
  // reported as an error but leads to the general reader.
  if (written) {
    if (auto vault = written->finish()) return std::move(*vault);
  }
  // Frees what the piecewise reader holds before the whole file is loaded, so that both are not in
  // memory together.
  written.reset();
  return read_vault_with(files, path);
}

std::expected<VaultHead, CoreError> read_vault_head_with(const FlowFiles& files,
                                                         const std::filesystem::path& path) {
  platform::FileEnds ends;
  const std::error_code ec = files.read_ends(path, kVaultHeadEdge, kVaultFileLimit, ends);
  if (ec) return std::unexpected(read_error(ec));
  if (!ends.whole) {
    // An empty document tells the caller that only the id is known and the payload is still
    // unread.
    if (auto id = vault_id_from_ends(ends.head, ends.tail)) return VaultHead{*id, std::nullopt};
    auto whole = read_vault_with(files, path);
    if (!whole) return std::unexpected(std::move(whole.error()));
    // The id is copied out in the first member before the document is moved into the second;
    // braces evaluate in that order.
    return VaultHead{whole->id, std::move(*whole)};
  }
  auto vault = parse_vault_bytes(ends.head);
  if (!vault) return std::unexpected(std::move(vault.error()));
  return VaultHead{vault->id, std::move(*vault)};
}

std::string io_error_text(std::error_code ec) {
  return platform::display_platform_error(platform::PlatformError::io(ec));
}

}  // namespace tarnix::desktop
