#pragma once
// Reads a whole small file (settings, unlock data) with an upper size limit,
// and the two ends of a large one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>
#include <vector>

#include "core/util/secure.hpp"

namespace tarnix::platform {

// The whole file into `out` (zeroing storage: these files may carry key
// material). Errors: the system's (no_such_file_or_directory when it is
// missing) or file_too_large past `limit` bytes; `out` is then empty.
std::error_code read_file_capped(const std::filesystem::path& path, std::uint64_t limit, SecureBytes& out);

// What reads a file in pieces: told the size found before reading, then
// handed the bytes in order, a piece at a time; `take` answers false to stop
// the reading (not an error).
struct PieceReader {
  std::function<void(std::uint64_t size)> begin;
  std::function<bool(std::span<const std::uint8_t> piece)> take;
};

// The bytes read go through one small buffer (zeroed after): a large file is
// never held whole. Errors as read_file_capped's, the limit counted the same
// way; pieces already taken stay taken.
std::error_code read_file_pieces(const std::filesystem::path& path, std::uint64_t limit,
                                 const PieceReader& reader);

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
