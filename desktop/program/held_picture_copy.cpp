/*
 * Checks the page's name for a picture, finds that picture in a note's body, and turns its data
 * URL into that of a smaller copy. The three steps are separate functions, so the lookup can run
 * under the caller's lock and the slow decoding after it. Each answers with an empty value when it
 * has nothing to give, without saying why.
 */
#include "desktop/program/held_picture_copy.hpp"

#include <algorithm>

#include "core/json/base64.hpp"
#include "core/media/picture_copy.hpp"

namespace tarnix::desktop {

namespace {

// Bytes above 0x7e are refused whether `char` is signed or not: as negative values they fail the
// first test, as large ones the second.
bool id_character(char c) {
  return c > ' ' && c <= '~' && c != '"' && c != '\\';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The decoded picture is note content: zeroed before it is released.
struct WipedPictureBytes {
  json::Bytes bytes;
  // Covers the capacity, not just the size, so bytes left beyond the current end are zeroed too.
  ~WipedPictureBytes() { secure_zero(bytes.data(), bytes.capacity()); }
};

}  // namespace

std::optional<HeldPictureName> read_held_picture_name(std::string_view note_id, std::uint64_t length,
                                                      std::string_view sha256) {
  if (note_id.empty() || note_id.size() > kNoteIdMaxLength || !std::ranges::all_of(note_id, id_character))
    return std::nullopt;
  if (length < kHeldPictureMinLength || length > kHeldPictureMaxLength) return std::nullopt;
  HeldPictureName name{std::string(note_id), DigestKey{length, {}}};
  if (sha256.size() != name.picture.sha256.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < name.picture.sha256.size(); ++i) {
    const int high = hex_value(sha256[2 * i]);
    const int low = hex_value(sha256[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make one byte, the high one first: "a3" gives 10 * 16 + 3 = 163.
    name.picture.sha256[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return name;
}

std::optional<SecureString> find_held_picture(const NotebookState& notebook, const HeldPictureName& name) {
  const auto note = std::ranges::find_if(notebook.notes, [&](const Note& n) { return n.id == name.note_id; });
  if (note == notebook.notes.end()) return std::nullopt;
  KeptContent pictures = KeptContent::pictures_of(note->body);
  const ContentMatch found = pictures.find(ContentName{name.picture, std::nullopt});
  if (!found) return std::nullopt;
  // Copied out, because `pictures` ends with this function.
  return SecureString(pictures[found->index].body);
}

std::string held_picture_copy_url(std::string_view data_url) {
  constexpr std::string_view kPrefix = "data:image/";
  constexpr std::string_view kBase64 = ";base64,";
  if (!data_url.starts_with(kPrefix)) return {};
  const std::size_t data = data_url.find(kBase64);
  // The marker's own comma must be the first one. In "data:image/png;base64,AAAA" the marker is at
  // 14 and the first comma at 21, so the text passes and decoding starts at 22.
  if (data == std::string_view::npos || data_url.find(',') < data) return {};
  WipedPictureBytes picture;
  auto decoded = json::decode_base64_strict(data_url.substr(data + kBase64.size()));
  if (!decoded) return {};
  // Moved into the wiping holder at once, so each return below zeroes the decoded picture.
  picture.bytes = std::move(*decoded);
  // The decoder tells a JPEG or PNG by its bytes and refuses anything else.
  auto copy = make_picture_copy(picture.bytes);
  if (!copy || !*copy) return {};
  return "data:" + (*copy)->mime + ";base64," + json::encode_base64((*copy)->bytes);
}

}  // namespace tarnix::desktop
