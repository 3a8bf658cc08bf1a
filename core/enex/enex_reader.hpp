#pragma once
// Reads an Evernote export (ENEX) into notes. Pure: no vault, no window, no
// shared state; the import flow decides which of the notes the notebook takes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/note.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// Export files larger than this are refused before they are read: a vault
// cannot hold more than 128 MiB, so a larger export could never be saved.
inline constexpr std::uint64_t kMaxEnexFileBytes = 256ull * 1024 * 1024;

// Reads the whole file, then parse_enex. A read failure is Io with the
// system's message; a file over the cap is Other with a sentence naming it.
std::expected<std::vector<Note>, CoreError> import_enex_file(const std::filesystem::path& path);

// All or nothing: any XML fault gives Other "Could not parse Evernote export: "
// and the reader's text, and no notes. Ids are "evernote-" and the SHA-256 of
// title, created text and trimmed content, so the same export gives the same ids.
std::expected<std::vector<Note>, CoreError> parse_enex(std::string_view bytes);

// Milliseconds since the epoch of a YYYYMMDDTHHMMSSZ text (white space around
// it allowed); 0 for anything else, or for a date or time that does not exist.
std::int64_t parse_enex_timestamp(std::string_view text);

// The hashtag form of one tag ("Project X" gives "#Project_X"), or none when
// the tag holds no word.
std::optional<std::string> format_enex_tag(std::string_view tag);

}  // namespace tarnix
