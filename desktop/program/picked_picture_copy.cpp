/*
 * Turns a picked file into text the page can use directly: a data URL of a picture copy, or the
 * base64 of the whole file. Both functions check the size on disk before reading and return an
 * empty string on failure.
 */
#include "desktop/program/picked_picture_copy.hpp"

#include <fstream>
#include <vector>

#include "core/json/base64.hpp"
#include "core/media/picture_copy.hpp"
#include "desktop/shell/shell_commands.hpp"

namespace tarnix::desktop {

std::string picked_picture_copy_url(const std::filesystem::path& path, std::string_view mime) {
  if (mime != "image/jpeg" && mime != "image/png") return {};
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A file of exactly 786,432 bytes qualifies: its base64 is 786,432 / 3 * 4 = 1,048,576
  // characters.
  if (error || size < kPickedCopyMinBytes || size > kAttachmentLimit) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // The buffer has the size measured above, so a file that shrank since then fails the read.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
  auto copy = make_picture_copy(bytes);
  if (!copy || !*copy) return {};
  return "data:" + (*copy)->mime + ";base64," + json::encode_base64((*copy)->bytes);
}

std::string picked_file_base64(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size < kPickedCopyMinBytes) return {};
  auto bytes = read_attachment_file(path);
  // Measured again on the bytes read, as the file may have shrunk since the first check.
  if (!bytes || bytes->size() < kPickedCopyMinBytes) return {};
  return json::encode_base64(*bytes);
}

}  // namespace tarnix::desktop
