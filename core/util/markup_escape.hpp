#pragma once
// Escapes for text written into HTML or XML of our own making.

#include <string>
#include <string_view>

namespace tarnix {

// Makes text safe between double quotes: & " < > become references.
std::string escape_html_attribute(std::string_view text);

// Makes text safe as element content: & < > become references.
std::string escape_html_text_node(std::string_view text);

// Appending forms of the two escapes, for writers that build one output buffer.
void append_escaped_html_attribute(std::string& out, std::string_view text);
void append_escaped_html_text_node(std::string& out, std::string_view text);

}  // namespace tarnix
