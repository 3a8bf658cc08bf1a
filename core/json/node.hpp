#pragma once
// `Node`: a read-only handle on one JSON value that is either part of a parsed
// raw document (repeated members kept in input order, positions known) or
// part of an in-memory `Value` (members in name order, no positions). Record
// readers are written once against `Node` and so serve bytes, text and
// in-memory values alike.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "core/json/read_error.hpp"
#include "core/json/value.hpp"

namespace tarnix::json {

class RawDocument;
class Node;
class ElementIterator;
class MemberIterator;
struct ElementRange;
struct MemberRange;

class Node {
 public:
  // A handle on an in-memory value (which must outlive the handle).
  explicit Node(const Value& value) noexcept : value_(&value) {}

  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }
  // True when this node comes from an in-memory Value (command arguments).
  bool from_value() const noexcept { return value_ != nullptr; }

  // Scalar access; each has the precondition that kind() matches.
  bool boolean() const noexcept;
  std::uint64_t u64() const noexcept;
  std::int64_t i64() const noexcept;
  double f64() const noexcept;
  std::string_view string() const noexcept;
  // Moves a long text of a document read with hand_over_long_texts into
  // `out` (whose old contents are zeroed first) and returns true; false, and
  // nothing done, for any other node. The node then reads as empty, so this
  // is no const method: a reader handed a const node only reads it.
  bool take_long_text(std::string& out) noexcept;

  // Number of array elements or object members (repeated members counted).
  std::size_t size() const noexcept;

  // Iteration; precondition: is_array() / is_object(). Members of parsed
  // input come in input order (repeats included), members of in-memory
  // values in name order.
  ElementRange elements() const noexcept;
  MemberRange members() const noexcept;

  // A copy of this value as an in-memory Value (last repeated member wins).
  Value to_value() const;

  // Error builders; the position of this node is appended for parsed input.
  // "invalid type: <what this is>, expected <expected>"
  ReadError invalid_type(std::string_view expected) const;
  // "invalid value: <what this is>, expected <expected>"
  ReadError invalid_value(std::string_view expected) const;
  // "invalid length <length>, expected <expected>"
  ReadError invalid_length(std::size_t length, std::string_view expected) const;
  // Any other message (missing/duplicate field, base64 and id faults, ...).
  ReadError error(std::string message) const;
  // How error messages name this node: "string \"x\"", "integer `5`",
  // "floating point `1.0`", "boolean `true`", "null", "sequence", "map".
  std::string describe() const;

 private:
  friend class RawDocument;
  friend class ElementIterator;
  friend class MemberIterator;
  friend struct ElementRange;
  friend struct MemberRange;
  Node(const RawDocument* doc, std::uint32_t index) noexcept : doc_(doc), index_(index) {}

  const Value* value_ = nullptr;
  const RawDocument* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

struct Member {
  std::string_view key;
  Node value;
};

class ElementIterator {
 public:
  using value_type = Node;
  using difference_type = std::ptrdiff_t;
  Node operator*() const noexcept;
  ElementIterator& operator++() noexcept;
  bool operator==(const ElementIterator& other) const noexcept {
    return value_it_ == other.value_it_ && index_ == other.index_;
  }

 private:
  friend struct ElementRange;
  const RawDocument* doc_ = nullptr;
  const Value* value_it_ = nullptr;  // in-memory path: pointer into the Array
  std::uint32_t index_ = 0;          // raw path: node index
};

class MemberIterator {
 public:
  using value_type = Member;
  using difference_type = std::ptrdiff_t;
  Member operator*() const noexcept;
  MemberIterator& operator++() noexcept;
  bool operator==(const MemberIterator& other) const noexcept {
    return doc_ ? index_ == other.index_ : map_it_ == other.map_it_;
  }

 private:
  friend struct MemberRange;
  const RawDocument* doc_ = nullptr;
  Object::const_iterator map_it_{};
  std::uint32_t index_ = 0;
};

struct ElementRange {
  ElementIterator begin() const noexcept;
  ElementIterator end() const noexcept;
  Node self;
};

struct MemberRange {
  MemberIterator begin() const noexcept;
  MemberIterator end() const noexcept;
  Node self;
};

inline ElementRange Node::elements() const noexcept {
  return ElementRange{*this};
}
inline MemberRange Node::members() const noexcept {
  return MemberRange{*this};
}

}  // namespace tarnix::json
