/*
 * Turns single nodes of a document into C++ values and builds the errors for records of the wrong
 * shape. The readers check the node's kind or text first and assign `out` only once that has
 * passed, so a refused value leaves it as it was; reading into a Value accepts every kind.
 * Refusals come back as a ReadError made by the node concerned, which ties the message to the
 * offending value. The integer overloads share one range-checking template, and the optional
 * base64 reader builds on the plain one.
 */
#include "core/json/record_reader.hpp"

#include <limits>

#include "core/json/base64.hpp"
#include "core/util/large_buffer.hpp"

namespace tarnix::json {

namespace detail {

// The error is made at the repeated member's value, whereas missing_field has no such value and
// uses the enclosing object.
ReadError duplicate_field(Node value, std::string_view field) {
  return value.error("duplicate field `" + std::string(field) + "`");
}

ReadError missing_field(Node object, std::string_view field) {
  return object.error("missing field `" + std::string(field) + "`");
}

// For a record Note of 3 fields the expectation reads "struct Note with 3 elements"; `position` is
// passed on as the length found.
ReadError array_too_short(Node array, std::size_t position, std::string_view record, std::size_t fields) {
  return array.invalid_length(position, "struct " + std::string(record) + " with " + std::to_string(fields) +
                                           (fields == 1 ? " element" : " elements"));
}

// An array from an in-memory Value is reported by its length; one from parsed text is reported at
// `extra`, the element that should not be there.
ReadError array_too_long(Node array, Node extra) {
  if (array.from_value()) return array.invalid_length(array.size(), "fewer elements in array");
  ReadError e = extra.error("trailing characters");
  return e;
}

ReadError not_a_record(Node node, std::string_view record) {
  return node.invalid_type("struct " + std::string(record));
}

}  // namespace detail

ReadError not_a_list(Node node) {
  return node.invalid_type("a sequence");
}

Status read(Node node, std::string& out) {
  if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
  // This must come before node.string(): a long text is moved out instead of copied, and the node
  // reads as empty afterwards, so such a node can be read only once.
  if (node.take_long_text(out)) return {};
  const std::string_view text = node.string();
  // A text of megabytes (a note body holding a picture) grows its buffer in one step.
  if (text.size() >= kLargeBufferSize && out.capacity() < text.size()) reserve_large(out, text.size());
  out.assign(text);
  return {};
}

Status read(Node node, bool& out) {
  if (node.kind() != Kind::boolean) return std::unexpected(node.invalid_type("a boolean"));
  out = node.boolean();
  return {};
}

namespace {

// Reads a JSON integer into a signed or unsigned range [lo, hi].
template <class I>
Status read_integer(Node node, I& out, std::string_view type_name) {
  using L = std::numeric_limits<I>;
  switch (node.kind()) {
    case Kind::uint64: {
      const std::uint64_t u = node.u64();
      // Compared as unsigned, so a value above the int64 range cannot wrap to a negative one: for
      // i32, 2147483647 passes and 2147483648 is refused.
      if (u > static_cast<std::uint64_t>(L::max())) return std::unexpected(node.invalid_value(type_name));
      out = static_cast<I>(u);
      return {};
    }
    case Kind::int64: {
      const std::int64_t i = node.i64();  // always negative
      // A negative number has the right type but no place in an unsigned range, hence
      // invalid_value here and not invalid_type.
      if constexpr (!L::is_signed) {
        return std::unexpected(node.invalid_value(type_name));
      } else {
        if (i < static_cast<std::int64_t>(L::min())) return std::unexpected(node.invalid_value(type_name));
        out = static_cast<I>(i);
        return {};
      }
    }
    // Doubles end up here too, even whole ones: 1.0 is refused as an integer.
    default:
      return std::unexpected(node.invalid_type(type_name));
  }
}

}  // namespace

Status read(Node node, std::int32_t& out) {
  return read_integer(node, out, "i32");
}
Status read(Node node, std::uint32_t& out) {
  return read_integer(node, out, "u32");
}
Status read(Node node, std::int64_t& out) {
  return read_integer(node, out, "i64");
}
Status read(Node node, std::uint64_t& out) {
  return read_integer(node, out, "u64");
}

Status read(Node node, double& out) {
  switch (node.kind()) {
    case Kind::float64:
      out = node.f64();
      return {};
    // Integers are accepted as doubles, but beyond 2^53 they may be rounded: 9007199254740993
    // becomes 9007199254740992.
    case Kind::uint64:
      out = static_cast<double>(node.u64());
      return {};
    case Kind::int64:
      out = static_cast<double>(node.i64());
      return {};
    default:
      return std::unexpected(node.invalid_type("f64"));
  }
}

Status read(Node node, Value& out) {
  out = node.to_value();
  return {};
}

Status read(Node node, VaultId& out) {
  if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
  auto id = VaultId::parse(node.string());
  if (!id) return std::unexpected(node.error(std::move(id.error())));
  out = *id;
  return {};
}

Status read_base64(Node node, std::vector<std::uint8_t>& out) {
  if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
  auto bytes = decode_base64_lenient(node.string());
  if (!bytes) return std::unexpected(node.error(std::move(bytes.error())));
  out = std::move(*bytes);
  return {};
}

// Null clears `out`, while any text that decodes leaves it holding a value, even if that value has
// no bytes.
Status read_opt_base64(Node node, std::optional<std::vector<std::uint8_t>>& out) {
  if (node.is_null()) {
    out.reset();
    return {};
  }
  std::vector<std::uint8_t> bytes;
  if (Status s = read_base64(node, bytes); !s) return s;
  out = std::move(bytes);
  return {};
}

// Returns the index in `texts` of the variant named by the node, written either as "a" or as {"a":
// null}. The match is exact, and the first equal entry wins.
std::expected<std::size_t, ReadError> read_enum_index(Node node, std::span<const std::string_view> texts) {
  auto unknown = [&](std::string_view text, Node at) {
    auto quoted = [](std::string& out, std::string_view t) {
      out.push_back('`');
      out.append(t);
      out.push_back('`');
    };
    std::string message = "unknown variant ";
    quoted(message, text);
    // With texts a and b, reading c gives "unknown variant `c`, expected one of `a`, `b`".
    message.append(texts.size() == 1 ? ", expected " : ", expected one of ");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) message.append(", ");
      quoted(message, texts[i]);
    }
    return at.error(std::move(message));
  };
  auto lookup = [&](std::string_view text) -> std::size_t {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) return i;
    }
    // One past the last index means not found; both callers test for it before returning an index.
    return texts.size();
  };
  if (node.is_string()) {
    const std::size_t i = lookup(node.string());
    if (i == texts.size()) return std::unexpected(unknown(node.string(), node));
    return i;
  }
  if (node.is_object()) {
    // Checked before begin() is dereferenced, since an empty object has no first member.
    if (node.size() != 1) return std::unexpected(node.invalid_value("map with a single key"));
    const Member member = *node.members().begin();
    const std::size_t i = lookup(member.key);
    if (i == texts.size()) return std::unexpected(unknown(member.key, node));
    if (!member.value.is_null()) return std::unexpected(member.value.invalid_type("unit variant"));
    return i;
  }
  return std::unexpected(node.invalid_type("string or map"));
}

}  // namespace tarnix::json
