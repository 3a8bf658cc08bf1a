/*
 * Keeps one display flag in a small file of the data folder. Loading checks the size before it
 * allocates or reads, and answers false at each step that fails, so a caller cannot tell a missing
 * file from a stored false. Saving builds the whole text in memory first, then hands it to the
 * caller's writer and passes that writer's error on as text.
 */
#include "desktop/prefs/prefs_store.hpp"

#include <cstdint>
#include <fstream>
#include <system_error>
#include <vector>

#include "desktop/page_protocol/desktop_prefs.hpp"

namespace tarnix::desktop {

bool load_desktop_prefs(const std::filesystem::path& data_folder) {
  const std::filesystem::path path = data_folder / kPrefsFileName;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kPrefsFileMaxBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after its size was taken gives a short count; it stands for the default
  // rather than being parsed with zero bytes at its end.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return false;
  return show_video_previews_from_prefs(bytes);
}

std::expected<void, std::string> save_desktop_prefs(bool show_video_previews,
                                                    const std::filesystem::path& data_folder,
                                                    platform::AtomicWriter& writer) {
  std::string text;
  write_desktop_prefs_json(DesktopPrefs{show_video_previews}, text);
  // Only a view of `text`, which must stay unchanged until the write returns.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The data folder exists once the program runs; a missing one is a fault to
  // report, not a folder to make here.
  platform::PlatformStatus written =
      writer.write_file_atomically(data_folder / kPrefsFileName, bytes, /*create_parent=*/false);
  if (!written) return std::unexpected(platform::display_platform_error(written.error()));
  return {};
}

}  // namespace tarnix::desktop
