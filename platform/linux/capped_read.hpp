#pragma once
// Reads a whole small file (settings, unlock data) with an upper size limit,
// and the two ends of a large one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/util/secure.hpp"

namespace tarnix::platform {

// The whole file into `out` (zeroing storage: these files may carry key
// material). Errors: the system's (no_such_file_or_directory when it is
// missing) or file_too_large past `limit` bytes; `out` is then empty.
std::error_code read_file_capped(const std::filesystem::path& path, std::uint64_t limit, SecureBytes& out);

// The first and the last bytes of a file. A file of at most twice the edge
// comes whole in `head` (`whole` set, `tail` empty).
struct FileEnds {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
  std::uint64_t size = 0;
  bool whole = false;
};

// Errors as read_file_capped's; `limit` applies to the file's size.
std::error_code read_file_ends(const std::filesystem::path& path, std::size_t edge, std::uint64_t limit,
                               FileEnds& out);

}  // namespace tarnix::platform
