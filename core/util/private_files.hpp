#pragma once
// Folders and files of the data folder are the user's alone: folders 0700,
// files 0600, whatever the process's umask.
#include <filesystem>
#include <system_error>

namespace tarnix {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates the folder and its missing parents, each new one with mode 0700.
// Folders that already exist keep their mode.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Creates a new file (it must not exist) for writing with mode 0600; the
// descriptor, or -1 with errno set.
int create_private_file_exclusive(const std::filesystem::path& path);

}  // namespace tarnix
