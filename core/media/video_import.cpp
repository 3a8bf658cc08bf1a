/*
 * Checks a video's size on disk, then seals it into the store under a fresh id and key, turning
 * store errors into texts for the user. The size is measured in the first step and handed by the
 * caller to the second, which only records it in the result.
 */
#include "core/media/video_import.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/util/utf8_text.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kTooLarge = "Videos must be 2 GB or smaller.";

}  // namespace

std::string media_display_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // A path such as "/videos/" has an empty last component.
  if (name.empty() || name == "." || name == "..") return "Video";
  return utf8_lossy(name);
}

std::expected<std::uint64_t, std::string> check_video_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return std::unexpected("Could not read the video: " +
                           std::error_code(errno, std::generic_category()).message());
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // A file of exactly the limit passes.
  if (size > kMaxMediaPlaintext) return std::unexpected(std::string(kTooLarge));
  return size;
}

std::expected<ImportedVideo, std::string> import_video_file(MediaStore& store, const VaultKey& vault_key,
                                                            const std::filesystem::path& path,
                                                            std::string_view mime, std::uint64_t size,
                                                            const MediaWriteProgress& progress) {
  ImportedVideo video{new_media_id(), media_display_name(path), std::string(mime), size};
  // The key depends on the id, so the id has to be made first.
  SecureBytes key = derive_media_key(vault_key, store.vault_id(), video.id);
  auto stored = store.import_media_file(path, key, video.id, {video.mime, video.name}, progress);
  // Wiped before the result is looked at, so that each return below comes after it.
  secure_zero(key.data(), key.size());
  if (stored) return video;
  const CoreError& error = stored.error();
  if (error.kind == CoreErrorKind::ObjectTooLarge) return std::unexpected(std::string(kTooLarge));
  // Cancelling has no error kind of its own and is told by this exact text; if the store's wording
  // changed, a cancelled import would be reported as a failed encryption.
  if (error.kind == CoreErrorKind::Other && error.text == "Cancelled.")
    return std::unexpected(std::string("Video import canceled."));
  return std::unexpected("Could not encrypt the video: " + core_error_text(error));
}

}  // namespace tarnix
