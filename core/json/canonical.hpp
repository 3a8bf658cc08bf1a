#pragma once
// The checking reader for canonical documents (vault document, unlock
// configuration). It parses one JSON value without building a tree. It does
// not require canonical order or spacing: white space between tokens, members
// in any order and either spelling of "/" are accepted.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarnix::json {

enum class CanonicalFault {
  syntax,         // malformed JSON, empty input, or anything but white space after the value
  too_deep,       // an array/object nested more than max_depth levels below the outermost value
  duplicate_key,  // a repeated member name among the outermost object's members
};

struct CanonicalError {
  CanonicalFault fault;
  std::string message;  // e.g. "trailing characters at line 1 column 9"
};

// `max_depth`: the outermost value has depth 0; an array or object at depth
// d > max_depth is refused (with 32: 33 nested levels pass, the 34th fails).
// `reject_duplicate_keys`: when set, a member name (after its escapes are
// decoded) that repeats among the members of the outermost object is refused;
// nested objects may repeat names as far as this check is concerned (the
// record readers refuse repeated known members themselves).
std::expected<void, CanonicalError> check_canonical_json(std::string_view bytes, std::size_t max_depth,
                                                         bool reject_duplicate_keys);

}  // namespace tarnix::json
