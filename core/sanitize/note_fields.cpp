#include "core/sanitize/note_fields.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/sanitize/note_html.hpp"
#include "core/sanitize/style_url_policy.hpp"
#include "core/util/secure.hpp"

namespace tarnix {
namespace {

constexpr size_t kMaxNameChars = 255;

bool is_media_id_value(std::string_view v) {
  return v.size() == 32 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The first `count` characters (Unicode scalar values) of UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace

std::optional<json::Value> sanitize_note_video(const json::Value& video) {
  if (!video.is_object()) return std::nullopt;
  const json::Value* id = video.find("id");
  const std::string* id_text = id ? id->if_string() : nullptr;
  if (id_text == nullptr || !is_media_id_value(*id_text)) return std::nullopt;

  json::Value out;
  out.set("id", *id_text);
  if (const json::Value* name = video.find("name"); name && name->is_string()) {
    out.set("name", first_chars(*name->if_string(), kMaxNameChars));
  }
  if (const json::Value* type = video.find("type");
      type && type->is_string() && matches_media_type(*type->if_string())) {
    out.set("type", ascii_lower(*type->if_string()));
  }
  for (std::string_view member : {"size", "duration", "width", "height"}) {
    // Only a whole number without sign, fraction or exponent is read as
    // uint64; "-0" is too, but it was written with a minus sign.
    if (const json::Value* n = video.find(member); n && n->is_u64() && !n->written_as_minus_zero()) {
      out.set(member, *n);
    }
  }
  if (const json::Value* poster = video.find("poster"); poster && poster->is_string()) {
    const std::string& text = *poster->if_string();
    std::optional<std::string> type = image_data_url_type(text);
    if (type && is_raster_image_type(*type) && text.find(";base64,") != std::string::npos)
      out.set("poster", text);
  }
  return out;
}

namespace {

// The body as it came is note text too: zeroed before it is released.
void sanitize_body(std::string& body) {
  std::string clean = sanitize_note_html(body);
  wipe_and_release(body);
  body = std::move(clean);
}

}  // namespace

void sanitize_note_fields(Note& note) {
  sanitize_body(note.body);
  if (note.video) {
    std::optional<json::Value> cleaned = sanitize_note_video(*note.video);
    if (cleaned) {
      note.video = std::move(*cleaned);
    } else {
      note.video.reset();
    }
  }
  if (note.history) {
    for (NoteVersion& version : *note.history) sanitize_body(version.body);
  }
}

}  // namespace tarnix
