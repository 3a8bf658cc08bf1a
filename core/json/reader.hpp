#pragma once
// The strict JSON reader (Boost.JSON's basic_parser with our own handler).
//
// Rules common to both results:
//   - one JSON value, optionally surrounded by JSON white space (space, tab,
//     LF, CR); anything else after it is a "trailing characters" error;
//   - strict RFC 8259 grammar: no comments, no trailing commas, valid UTF-8,
//     no raw control characters in strings;
//   - integers >= 0 are uint64, negative integers int64, numbers with a
//     fraction or exponent double (read with correct rounding); an integer
//     beyond the 64-bit ranges becomes the nearest double;
//   - arrays and objects may nest at most `max_levels` levels (the outermost
//     container is level 1); the next level is the error
//     "recursion limit exceeded at line L column C".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/util/large_bytes.hpp"

namespace tarnix::json {

struct ReadOptions {
  // Record readers and command arguments: 127 levels, the 128th refused.
  std::size_t max_levels = 127;
  // Zero the decoded strings when the raw document is released. On for every
  // document: any of them may carry secrets (the pairing document, bucket
  // credentials, PINs and recovery words in command arguments), and the cost
  // is one pass over the arena.
  bool wipe_strings = true;
  // A string of kHandedOverText bytes or more that had escapes is decoded
  // into a string of its own, which the record reader then takes as it is
  // (Node::take_long_text) instead of copying it out: a notebook's pictures
  // are written once, not twice. Only for readers that read each string
  // once, as the record readers do: a text taken reads as empty afterwards.
  bool hand_over_long_texts = false;
};

inline constexpr std::size_t kHandedOverText = std::size_t{1} << 20;

namespace detail {
// One node of a raw document, stored in document (pre-)order.
struct RawNode {
  Kind kind = Kind::null;
  bool boolean = false;
  bool minus_zero = false;  // an unsigned 0 written "-0"
  // Where the string and the member name are: in the input itself (text that
  // came without escapes, in one piece) or in the text arena.
  bool str_in_input : 1 = false;
  bool key_in_input : 1 = false;
  // The string is one of the document's long texts; str_off is its index.
  bool str_long : 1 = false;
  std::uint32_t key_len = 0;  // member name, when the node is an object member
  std::uint32_t size = 0;     // string length, or number of children
  std::uint32_t end = 0;      // index one past this node's subtree
  std::uint64_t key_off = 0;  // offset of the member name in the input or the arena
  union {
    std::uint64_t u64;
    std::int64_t i64;
    double f64;
    std::uint64_t str_off;  // offset of the string in the input or the arena
  };
  RawNode() : u64(0) {}
};

// A number with a fraction or an exponent as the reader holds it: the parser's
// value `parsed` read again from its whole text with correct rounding. The
// reader refuses the number when the result is not finite (as does the
// checking reader of canonical documents).
double exact_json_double(double parsed, std::string_view text) noexcept;

// " at line L column C": how a message about parsed input ends.
std::string position_text(std::size_t line, std::size_t column);
}  // namespace detail

// A parsed document that keeps every object member in input order, repeated
// ones included, and can say where each value starts in the input (for error
// messages). It refers to the input text, which must outlive it: strings
// without escapes are read in place there, and only the others are decoded
// into an arena of the document's own.
class RawDocument {
 public:
  RawDocument(RawDocument&&) noexcept = default;
  RawDocument& operator=(RawDocument&& other) noexcept;
  ~RawDocument();

  Node root() const noexcept { return Node(this, 0); }
  std::string_view input() const noexcept { return input_; }

  // 1-based line and column of the value at `index` (computed on demand by
  // rescanning the input; only used for error messages).
  void locate(std::uint32_t index, std::size_t& line, std::size_t& column) const;
  // 1-based line and column of a byte offset of the input.
  static void locate_offset(std::string_view input, std::size_t offset, std::size_t& line,
                            std::size_t& column);

 private:
  friend class Node;
  friend class ElementIterator;
  friend class MemberIterator;
  friend struct ElementRange;
  friend struct MemberRange;
  friend struct RawBuilder;
  friend std::expected<RawDocument, ReadError> parse_raw(std::string_view input, const ReadOptions& options);
  RawDocument() = default;

  std::string_view input_;
  std::vector<detail::RawNode> nodes_;
  // Strings and member names that had escapes. Reserved at the input's size
  // (a decoded text is never longer than its JSON form), so it never moves and
  // leaves no copy behind; only its pages that are written get faulted in,
  // and only the bytes written are wiped.
  std::basic_string<char, std::char_traits<char>, LargeAllocator<char>> arena_;
  // Long escaped strings (ReadOptions::hand_over_long_texts), each in a
  // buffer of its own. Mutable: a Node is a handle on a const document, and
  // the (non-const) Node::take_long_text leaves the text it takes empty.
  mutable std::vector<std::string> long_texts_;
  bool wipe_ = false;  // zero arena_ and long_texts_ on release (ReadOptions::wipe_strings)
  bool hand_over_ = false;

  void wipe_arena() noexcept;
  void wipe_long_texts() noexcept;
  void grow_arena(std::size_t more);
  // The node list a released document left on this thread, cleared (or an
  // empty one): a reading starts from it instead of a list of its own.
  static std::vector<detail::RawNode> take_kept_node_list() noexcept;
};

// Parses into a raw document (for record readers, which refuse repeated members).
std::expected<RawDocument, ReadError> parse_raw(std::string_view input, const ReadOptions& options = {});
std::expected<RawDocument, ReadError> parse_raw(std::span<const std::uint8_t> input,
                                                const ReadOptions& options = {});

// Whether parse_raw would accept the text, without building the document
// (no copy of its strings: cheap on a large text).
bool check_json(std::string_view input, const ReadOptions& options = {});

// Parses into a value tree; of repeated object members the last one wins.
std::expected<Value, ReadError> parse_value(std::string_view input, const ReadOptions& options = {});
std::expected<Value, ReadError> parse_value(std::span<const std::uint8_t> input,
                                            const ReadOptions& options = {});

inline std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tarnix::json
