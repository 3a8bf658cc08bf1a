#pragma once
// Character references in attribute values; the escapes the note-body
// sanitizer uses when it writes text of its own come with this header.

#include <string>
#include <string_view>

#include "core/util/markup_escape.hpp"

namespace tarnix {

// Replaces the character references of `text` by the characters they name:
// "lt", "gt", "amp", "quot", "apos", "nbsp" (case-sensitive) and numeric
// references ("#65", "#x41", "#X41") to any Unicode scalar value. Anything that
// is not such a reference is copied unchanged. Runs in time linear in the text.
std::string decode_html_entities(std::string_view text);

}  // namespace tarnix
