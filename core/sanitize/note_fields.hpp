#pragma once
// The note-level entry of the sanitizer: a note's body, the bodies of its
// earlier versions and its video value, cleaned before the note is stored,
// handed to the editor, merged or imported.

#include <optional>

#include "core/json/value.hpp"
#include "core/records/note.hpp"

namespace tarnix {

// Sanitizes the body and every history body in place and replaces the video
// value by its cleaned form (removing it when unusable). Title, id, device,
// times and the versions' other members are left as they are.
void sanitize_note_fields(Note& note);

// A new object with the usable members of a video value: "id" (required, 32
// lower-case hex digits), "name" (first 255 characters), "type" (a video media
// type, lower-cased), "size", "duration", "width", "height" (unsigned
// integers) and "poster" (a base64 raster image data URL). nullopt when the
// value is not an object or has no usable id.
std::optional<json::Value> sanitize_note_video(const json::Value& video);

}  // namespace tarnix
