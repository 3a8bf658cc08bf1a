#pragma once
// The page commands whose bodies are the shell's own: the editor's ready
// signal and links, and the staged media files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "desktop/controller/media_state.hpp"
#include "desktop/page_protocol/media_replies.hpp"
#include "desktop/shell/command_bodies.hpp"

namespace tarnix::desktop {

// Largest attachment other than a video: 24 MiB less 1,024 bytes.
inline constexpr std::uint64_t kAttachmentLimit = 25'164'800;
inline constexpr std::string_view kAttachmentTooLarge =
    "Attachments other than videos must be 24 MB or smaller.";
inline constexpr std::string_view kAttachmentGone = "The attachment is no longer available.";
inline constexpr std::string_view kCouldNotReadAttachmentFile = "Could not read the attachment: ";
inline constexpr std::string_view kCouldNotReadFile = "Could not read the file: ";
inline constexpr std::string_view kCouldNotOpenLink = "Could not open link: ";

// Binds editor_ready, editor_open_link, media_take_file, media_set_playing,
// media_stage_clipboard and media_cancel_ingest.
[[nodiscard]] std::expected<void, std::string> bind_shell_commands(CommandBodies& bodies);

// The bytes of the first staged file of the token, at most kAttachmentLimit.
// The size is checked on the open file before reading, and the read stops one
// byte past the limit, so a huge or growing file is never loaded.
std::expected<std::vector<std::uint8_t>, std::string> take_staged_file(MediaState& media,
                                                                       std::uint64_t token);
// The bytes of the attachment file at `path`, read as take_staged_file reads.
std::expected<std::vector<std::uint8_t>, std::string> read_attachment_file(const std::filesystem::path& path);

// Stages one picked file: a video of any size, another file up to the limit.
std::expected<std::variant<MediaPickVideo, MediaPickFile>, std::string> stage_picked_attachment(
    MediaState& media, const std::filesystem::path& path);

// The MIME type of an attachment that is not a video, by its extension.
std::string attachment_mime_for_path(const std::filesystem::path& path);

}  // namespace tarnix::desktop
