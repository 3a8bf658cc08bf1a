#pragma once
// Turns the body of an exported note (ENML) into the note HTML of this
// application: a fixed set of elements without attributes, attachments as
// data URLs, checkboxes as ballot boxes, links with allowed schemes only,
// encrypted sections as a notice plus an attachment that keeps them. The
// result still goes through the note-body sanitizer before it is stored.

#include <optional>
#include <string>
#include <string_view>

#include "core/enex/enex_resource.hpp"
#include "core/util/markup_escape.hpp"

namespace tarnix {

// The converted HTML, or none when the body cannot be read (malformed markup,
// an unknown entity, ...); the caller then keeps the ENML as an attachment.
// The named character entities of XHTML 1.0, which the ENML DTD declares,
// are read; any other name fails.
std::optional<std::string> convert_enml_to_html(std::string_view enml, const EnexResourceTable& resources);

// <a data-attachment="NAME" href="data:MIME;base64,DATA">↳ NAME</a>, with the
// name and the mime escaped and the base64 text inserted as it is.
std::string build_attachment_link(std::string_view file_name, std::string_view mime,
                                  std::string_view data_base64);

}  // namespace tarnix
