#pragma once
// The small copy of a picture already in a stored note, made where the note
// is held: the page names the picture as its saves do ({length, sha256} of
// the data URL) with the note's id, and shows the copy in place of the
// original, so it never decodes the original to show the note.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/notebook_state.hpp"
#include "core/util/secure.hpp"
#include "desktop/page_protocol/kept_content.hpp"

namespace tarnix::desktop {

// Data URLs shorter than this are shown as they are (the page asks for a
// copy only from 1 MiB); longer than the largest an attachment makes are
// never in a note.
inline constexpr std::uint64_t kHeldPictureMinLength = 64 * 1024;
inline constexpr std::uint64_t kHeldPictureMaxLength = 34 * 1024 * 1024;
inline constexpr std::size_t kNoteIdMaxLength = 256;

// A picture of a note, as the page names it.
struct HeldPictureName {
  std::string note_id;
  DigestKey picture;
};

// The name read from the page's arguments; none when the id is empty, too
// long or has characters other than printable ASCII (no quotation mark or
// backslash), the length is out of bounds, or the digest is not 64
// lower-case hex digits.
std::optional<HeldPictureName> read_held_picture_name(std::string_view note_id, std::uint64_t length,
                                                      std::string_view sha256);

// A copy of the data URL the name stands for in the body of the note of
// that id in `notebook` (the note's own body: the page shows no other);
// none when the note or the picture is not there.
std::optional<SecureString> find_held_picture(const NotebookState& notebook, const HeldPictureName& name);

// The data URL of the copy of the picture of `data_url` (a base64 data URL
// of a JPEG or PNG); empty when there is none: another kind of data, broken
// base64, a picture the decoder refuses or one already as small as its copy.
// Decodes: run it on a blocking pool.
std::string held_picture_copy_url(std::string_view data_url);

}  // namespace tarnix::desktop
