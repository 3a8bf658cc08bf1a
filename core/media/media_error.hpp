#pragma once
// The error of the playback path and its user texts.

#include <cstdint>
#include <string>

#include "core/vault/core_error.hpp"

namespace tarnix {

enum class MediaErrorKind : std::uint8_t { Locked, NotOnDevice, InvalidRange, Io };

struct MediaError {
  MediaErrorKind kind = MediaErrorKind::Io;
  std::string text;  // Io only: the user message of the cause

  static MediaError io(const CoreError& cause) { return {MediaErrorKind::Io, core_error_text(cause)}; }
  friend bool operator==(const MediaError&, const MediaError&) = default;
};

// "Unlock the vault to play videos.", "This video is not on this device yet.
// Set up S3 / R2 sync to stream it.", "Invalid video range." or "Could not
// read the video: " and the carried text.
std::string media_error_message(const MediaError& error);

}  // namespace tarnix
