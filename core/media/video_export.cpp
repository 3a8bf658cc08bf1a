/*
 * Copies a stored video to a plain file by calling the reader again and again, each time from the
 * offset reached so far, and appending what comes back to a partial file. Once the byte count
 * matches the total, the partial file is synced, closed and renamed over the target, in that
 * order. Every failure on the way passes through one lambda, which deletes the partial file and
 * prefixes the cause.
 */
#include "core/media/video_export.hpp"

#include <cstdio>
#include <system_error>

#include "core/media/media_file_io.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFailurePrefix = "Could not save the video: ";

// The system's own words for a file failure.
std::string system_text(const CoreError& error) {
  return error.kind == CoreErrorKind::Io ? error.text : core_error_text(error);
}

}  // namespace

fs::path media_export_partial_path(const fs::path& target) {
  const std::string name = target.filename().string();
  // "clip.mp4" becomes "clip.tarnix-export-partial"; ".mp4" keeps its whole name, since a dot at 0
  // starts no extension. The same folder keeps the later rename within one file system.
  const std::size_t dot = name.rfind('.');
  std::string partial = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  partial += ".";
  partial += kExportPartialExtension;
  return target.parent_path() / partial;
}

std::string media_export_default_name(std::string_view stored_name) {
  const std::size_t cut = stored_name.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? stored_name : stored_name.substr(cut + 1);
  // A name ending in a separator, such as "clips/", leaves nothing after the cut.
  if (last.empty()) return "Video.mp4";
  return std::string(last);
}

std::expected<void, std::string> export_video_to_path(const VideoRangeReader& read, const MediaId& id,
                                                      const fs::path& target) {
  const fs::path partial = media_export_partial_path(target);
  auto fail = [&](std::string cause) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(std::string(kFailurePrefix) + cause);
  };

  auto file = media_io::create_private_file(partial, false);
  if (!file) return fail(system_text(file.error()));
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  bool total_known = false;
  for (;;) {
    auto run = read(id, offset, std::nullopt);
    if (!run) {
      // Past the first run a range error only ends the loop; the length check below then decides.
      // At offset 0 it is reported at once.
      if (offset > 0 && run.error().kind == MediaErrorKind::InvalidRange) break;
      return fail(media_error_message(run.error()));
    }
    total = run->total;
    total_known = true;
    if (auto written = media_io::write_all(file->get(), run->bytes); !written)
      return fail(system_text(written.error()));
    const std::size_t length = run->bytes.size();
    run->bytes = SecureBytes();  // wiped as it is freed
    offset += length;
    // An empty run must end the loop, as the offset would no longer move. For an empty video it
    // leaves 0 == 0, a finished export.
    if (length == 0 || offset >= total) break;
  }
  // A video that ended early (a short run, or a range error part way) is
  // not a finished export.
  if (!total_known || offset != total)
    return fail(media_error_message(MediaError{MediaErrorKind::InvalidRange, {}}));
  // Synced before the rename, so that after a crash the target's name does not stand for data that
  // never reached the disk.
  if (auto synced = media_io::sync_file(file->get()); !synced) return fail(system_text(synced.error()));
  if (auto closed = file->close(); !closed) return fail(system_text(closed.error()));
  if (std::rename(partial.c_str(), target.c_str()) != 0) return fail(system_text(media_io::errno_error()));
  (void)media_io::sync_folder(target.parent_path());  // the file is in place either way
  return {};
}

}  // namespace tarnix
