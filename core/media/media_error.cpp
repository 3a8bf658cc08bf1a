/*
 * Turns a playback error into the sentence shown to the user; only the Io kind adds the carried
 * `text`, so the other kinds read the same whatever it holds.
 */
#include "core/media/media_error.hpp"

namespace tarnix {

std::string media_error_message(const MediaError& error) {
  switch (error.kind) {
    case MediaErrorKind::Locked:
      return "Unlock the vault to play videos.";
    case MediaErrorKind::NotOnDevice:
      return "This video is not on this device yet. Set up S3 / R2 sync to stream it.";
    case MediaErrorKind::InvalidRange:
      return "Invalid video range.";
    case MediaErrorKind::Io:
      break;
  }
  return "Could not read the video: " + error.text;
}

}  // namespace tarnix
