#pragma once
// Hostile note bodies: script, event handlers, script and data URLs, SVG and
// MathML, style tricks, unbalanced and nested markup, raw-text elements,
// comments, CDATA and namespaced attributes, in several spellings and contexts.
// Shared by the unit test and the browser check.

#include <string>
#include <vector>

namespace tarnix::testing {

std::vector<std::string> hostile_note_bodies();

}  // namespace tarnix::testing
