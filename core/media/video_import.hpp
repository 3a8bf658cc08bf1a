#pragma once
// Sealing one video file into the media store, with the texts the page shows.
// The caller checks the file first (before it opens the store), then imports.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/media/media_store.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix {

struct ImportedVideo {
  MediaId id;
  std::string name;  // the full display name (the stored one may be shortened)
  std::string mime;
  std::uint64_t size = 0;  // of the source file, measured before the import
};

// The final path component as UTF-8 with every invalid sequence replaced by
// U+FFFD, or "Video" when the path has none.
std::string media_display_name(const std::filesystem::path& path);


// The source's length: "Could not read the video: " and the system's text, or
// "Videos must be 2 GB or smaller." above 2 GiB.
std::expected<std::uint64_t, std::string> check_video_file(const std::filesystem::path& path);

// Seals the file under a new id. Failures: "Videos must be 2 GB or smaller.",
// "Video import canceled." (the progress callback answered false), or
// "Could not encrypt the video: " and the error's text. The media key is
// wiped whatever the outcome.
std::expected<ImportedVideo, std::string> import_video_file(MediaStore& store, const VaultKey& vault_key,
                                                            const std::filesystem::path& path,
                                                            std::string_view mime, std::uint64_t size,
                                                            const MediaWriteProgress& progress);

}  // namespace tarnix
