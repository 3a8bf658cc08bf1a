#pragma once
// An independent reader of converted note bodies: checks that a text holds
// only the forms the converter writes (escaped text, attribute-free tags of
// the allowed elements, links with an allowed scheme, data-URL images and
// attachment links) and nothing else.

#include <optional>
#include <string>
#include <string_view>

namespace tarnix::testing {

// nullopt when every piece is one of the converter's forms; otherwise what
// is wrong and where.
std::optional<std::string> find_foreign_enml_output(std::string_view html);

}  // namespace tarnix::testing
