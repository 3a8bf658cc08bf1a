#pragma once
// The small copy of a picture chosen in the file chooser, made where its
// bytes already are: the page shows it at once in place of the original,
// where making it in the page would decode the whole picture first.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnix::desktop {

// Files smaller than this go into a note as data URLs shorter than the page's
// threshold for showing a copy (1 MiB of base64), so none is made for them.
inline constexpr std::uint64_t kPickedCopyMinBytes = 786'432;

// The data URL of the copy of the JPEG or PNG at `path` (`mime` as the
// chooser named it); empty when there is none: a small, other or broken
// picture, a file that cannot be read or is past the attachment limit. Reads
// and decodes: run it on a blocking pool.
std::string picked_picture_copy_url(const std::filesystem::path& path, std::string_view mime);

// The base64 text of the chosen file at `path` when it is this large or
// larger (the page then needs no more than that to put it in a note); empty
// for a smaller file or one that cannot be read or is past the attachment
// limit. Reads and encodes: run it on a blocking pool, beside the copy.
std::string picked_file_base64(const std::filesystem::path& path);

}  // namespace tarnix::desktop
