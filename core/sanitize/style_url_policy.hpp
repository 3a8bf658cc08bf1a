#pragma once
// Value-level rules of the note-body sanitizer: which links, attachment URLs,
// image data URLs and video media types are acceptable, which image types are
// shown inline, and the filter that reduces a style attribute to text formatting.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/ascii_text.hpp"

namespace re2 {
class RE2;
}

namespace tarnix {

// The four fixed patterns, compiled once per process on first use and shared
// read-only afterwards. Matching is case-insensitive; "word character" means a
// Unicode letter, combining mark, decimal digit or connector punctuation.
const re2::RE2& media_type_regex();
const re2::RE2& link_scheme_regex();
const re2::RE2& attachment_data_url_regex();
const re2::RE2& image_data_url_regex();  // group 1: the image subtype

// "video/" and 1 to 60 word characters, ".", "+" or "-", and nothing after.
bool matches_media_type(std::string_view text);
// Starts with "http:", "https:", "mailto:" or "tel:" (ASCII letters in any case).
bool matches_link_scheme(std::string_view text);
// "data:", an optional type/subtype, parameters, then ";base64,".
bool matches_attachment_data_url(std::string_view text);
// "data:image/<subtype>", parameters, an optional ";base64", then ",".
bool matches_image_data_url(std::string_view text);

// The image subtype of an image data URL, ASCII-lower-cased; nullopt when the
// URL is none.
std::optional<std::string> image_data_url_type(std::string_view url);

// Whether an image subtype is one of the raster types shown inline.
bool is_raster_image_type(std::string_view subtype);

// The allowed declarations of an (already entity-decoded) style value in the
// form "property: value", joined with "; "; nullopt when none is left.
std::optional<std::string> filter_note_style(std::string_view style);

// The text without Unicode White_Space at either end (bytes that are not
// valid UTF-8 count as non-space); texts of any length.
std::string_view trim_unicode_space(std::string_view text);

// Compares with A to Z lower-cased (ascii_lower is in core/util/ascii_text.hpp).
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tarnix
