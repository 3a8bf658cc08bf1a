#pragma once
// Turns what a native file dialog returns into a local path: a plain
// absolute path as it is, or a "file" URL whose host is empty or
// "localhost", percent-decoded.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnix::desktop {

std::expected<std::filesystem::path, std::string> local_path_from_location(std::string_view location);

}  // namespace tarnix::desktop
