#pragma once
// An independent reader of sanitized note bodies: checks that a text is in the
// sanitizer's output language (plain text without "<", and start and end tags
// of the allowed elements with double-quoted, escaped values of the allowed
// attributes) and that no kept value can run script or reach the network.

#include <optional>
#include <string>
#include <string_view>

namespace tarnix::testing {

// nullopt when the text is inert; otherwise what is wrong and where.
std::optional<std::string> find_unsafe_construct(std::string_view html);

}  // namespace tarnix::testing
