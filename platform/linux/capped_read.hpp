#pragma once
// Reads a whole small file (settings, unlock data) with an upper size limit.
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "core/util/secure.hpp"

namespace tarnix::platform {

// The whole file into `out` (zeroing storage: these files may carry key
// material). Errors: the system's (no_such_file_or_directory when it is
// missing) or file_too_large past `limit` bytes; `out` is then empty.
std::error_code read_file_capped(const std::filesystem::path& path, std::uint64_t limit, SecureBytes& out);

}  // namespace tarnix::platform
