#pragma once
// The page's media commands: picking files to stage, importing staged videos,
// the state of each video, saving a video or an attachment back out as a
// plain file. Blocking work runs on the blocking pool; dialogs answer through
// a one-shot the task awaits.
#include <boost/asio/awaitable.hpp>

#include "desktop/shell/command_bodies.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kInvalidVideo = "Invalid video.";
inline constexpr std::string_view kVideoUnavailable = "Video unavailable.";
inline constexpr std::string_view kCouldNotResolvePath = "Could not resolve selected file path: ";
inline constexpr std::string_view kCouldNotSaveAttachment = "Could not save attachment: ";

// Shows a file-open or file-save dialog and waits for its one answer.
boost::asio::awaitable<std::optional<std::string>> ask_file(const framework::AppHandle& app,
                                                            framework::FileDialogOptions options, bool save);

boost::asio::awaitable<BodyResult> media_pick_video(CommandCall call);
boost::asio::awaitable<BodyResult> media_pick_attachment(CommandCall call);
boost::asio::awaitable<BodyResult> media_ingest_staged(CommandCall call);
boost::asio::awaitable<BodyResult> media_status(CommandCall call);
boost::asio::awaitable<BodyResult> media_export(CommandCall call);
// Saves an attachment of a note (a data URL the page sends) as a plain file.
boost::asio::awaitable<BodyResult> editor_export_attachment(CommandCall call);

}  // namespace tarnix::desktop
