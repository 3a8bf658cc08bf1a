#pragma once
// Character references in attribute values, and the two escapes used when the
// note-body sanitizer writes text of its own.

#include <string>
#include <string_view>

namespace tarnix {

// Replaces the character references of `text` by the characters they name:
// "lt", "gt", "amp", "quot", "apos", "nbsp" (case-sensitive) and numeric
// references ("#65", "#x41", "#X41") to any Unicode scalar value. Anything that
// is not such a reference is copied unchanged. Runs in time linear in the text.
std::string decode_html_entities(std::string_view text);

// Makes text safe between double quotes: & " < > become references.
std::string escape_html_attribute(std::string_view text);

// Makes text safe as element content: & < > become references.
std::string escape_html_text_node(std::string_view text);

// Appending forms of the two escapes, for writers that build one output buffer.
void append_escaped_html_attribute(std::string& out, std::string_view text);
void append_escaped_html_text_node(std::string& out, std::string_view text);

}  // namespace tarnix
