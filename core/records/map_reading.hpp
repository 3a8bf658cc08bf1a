#pragma once
// Reading a JSON object as a map keyed by member name. Unlike record members,
// a key that repeats is no error: the later value replaces the earlier one.

#include <map>
#include <string>

#include "core/json/record_reader.hpp"

namespace tarnix::sync_detail {

template <class T, class ReadOne>
json::Status read_map(json::Node node, std::map<std::string, T>& out, ReadOne read_one) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("a map"));
  out.clear();
  for (const auto member : node.members()) {
    T value{};
    if (json::Status s = read_one(member.value, value); !s) return s;
    out.insert_or_assign(std::string(member.key), std::move(value));
  }
  return {};
}

}  // namespace tarnix::sync_detail
