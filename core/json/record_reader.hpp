#pragma once
// A small framework for record readers. A record is described once as a table
// of fields (JSON name, presence class, member reader); `read_record` applies
// the shared reading rules to a `Node`, so the same reader serves JSON bytes,
// JSON text and in-memory values:
//
//   Object form: members in any order; unknown names skipped (their values
//   must still be valid JSON); a known name seen twice is "duplicate field `x`"
//   (even when the first value was null); at the end the first missing
//   required member in declaration order is "missing field `x`"; optional and
//   defaulted members left out keep the record's default member values.
//   Array form: elements are the members in declaration order; when the
//   array ends early the first remaining member without a default is
//   "invalid length <pos>, expected struct X with N elements"; an extra element
//   is "trailing characters at ..." (parsed input) or
//   "invalid length <len>, expected fewer elements in array" (in-memory values).
//   Any other JSON type: "invalid type: <what>, expected struct X".
//
// Example:
//   constexpr json::Field<NoteVersion> kFields[] = {
//       {"title", json::Presence::required, json::read_member<&NoteVersion::title>},
//       ...};
//   std::expected<NoteVersion, json::ReadError> read_note_version(json::Node n) {
//     return json::read_record<NoteVersion>(n, "NoteVersion", kFields);
//   }
//   auto version = json::read_json<NoteVersion>(bytes, read_note_version);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/vault_id.hpp"

namespace tarnix::json {

using Status = std::expected<void, ReadError>;
template <class T>
using ReadFn = std::expected<T, ReadError> (*)(Node);

enum class Presence : std::uint8_t {
  required,            // must be present (object and array form)
  optional,            // may be missing in both forms; missing/null reads as absent
  optional_in_object,  // may be missing from an object, but required in the array form
  defaulted,           // may be missing in both forms and keeps its default; null is refused
};

template <class T>
struct Field {
  std::string_view name;
  Presence presence;
  Status (*read)(Node, T&);
};

namespace detail {
ReadError duplicate_field(Node value, std::string_view field);
ReadError missing_field(Node object, std::string_view field);
ReadError array_too_short(Node array, std::size_t position, std::string_view record, std::size_t fields);
ReadError array_too_long(Node array, Node extra);
ReadError not_a_record(Node node, std::string_view record);
}  // namespace detail

// Reads record T (default-constructed first, so defaulted members take the
// record's default member initialisers). `record` is the bare name ("Note").
// A record has at most 64 fields.
template <class T>
std::expected<T, ReadError> read_record(Node node, std::string_view record,
                                        std::span<const Field<T>> fields) {
  T out{};
  const std::size_t count = fields.size();
  if (node.is_object()) {
    std::uint64_t seen = 0;  // records have far fewer than 64 members
    for (const Member member : node.members()) {
      std::size_t i = 0;
      while (i < count && fields[i].name != member.key) ++i;
      if (i == count) continue;  // unknown member: skipped
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return std::unexpected(detail::duplicate_field(member.value, fields[i].name));
      seen |= bit;
      if (Status s = fields[i].read(member.value, out); !s) return std::unexpected(std::move(s.error()));
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!(seen & (std::uint64_t{1} << i)) && fields[i].presence == Presence::required) {
        return std::unexpected(detail::missing_field(node, fields[i].name));
      }
    }
    return out;
  }
  if (node.is_array()) {
    std::size_t i = 0;
    for (const Node element : node.elements()) {
      if (i == count) return std::unexpected(detail::array_too_long(node, element));
      if (Status s = fields[i].read(element, out); !s) return std::unexpected(std::move(s.error()));
      ++i;
    }
    for (; i < count; ++i) {
      const Presence p = fields[i].presence;
      if (p == Presence::required || p == Presence::optional_in_object) {
        return std::unexpected(detail::array_too_short(node, i, record, count));
      }
    }
    return out;
  }
  return std::unexpected(detail::not_a_record(node, record));
}

// ---- Member readers -------------------------------------------------------
// Each refuses other JSON types with "invalid type: <what>, expected <type>".
// Integers: only JSON integers (1.0, 1e3 and "1" are refused) within the
// width; out of range is "invalid value: integer `N`, expected i32".

Status read(Node node, std::string& out);    // expected a string
Status read(Node node, bool& out);           // expected a boolean
Status read(Node node, std::int32_t& out);   // expected i32
Status read(Node node, std::uint32_t& out);  // expected u32
Status read(Node node, std::int64_t& out);   // expected i64
Status read(Node node, std::uint64_t& out);  // expected u64
Status read(Node node, double& out);         // any JSON number; expected f64
Status read(Node node, Value& out);          // any JSON value, null included
Status read(Node node, VaultId& out);        // string holding a vault id (any accepted form)

// Optional members: null reads as absent, anything else as T.
template <class T>
Status read(Node node, std::optional<T>& out) {
  if (node.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (Status s = read(node, value); !s) return s;
  out = std::move(value);
  return {};
}

// A member read by a record reader (nested records).
template <class T>
Status read_with(Node node, T& out, ReadFn<T> fn) {
  auto r = fn(node);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}
template <class T>
Status read_with(Node node, std::optional<T>& out, ReadFn<T> fn) {
  if (node.is_null()) {
    out.reset();
    return {};
  }
  auto r = fn(node);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// Field readers made from a member pointer, for the tables of `read_record`:
//   {"title", Presence::required, json::read_member<&Note::title>},
//   {"upload", Presence::optional, json::read_member_with<&Entry::upload, read_pending_upload>},
// `read_member` uses the plain member reader for the member's type (optional
// members included); `read_member_with` a record reader (optional members:
// null reads as absent).
namespace detail {
template <class P>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
};
}  // namespace detail
template <auto M>
Status read_member(Node node, typename detail::MemberOf<decltype(M)>::Record& out) {
  return read(node, out.*M);
}
template <auto M, auto Fn>
Status read_member_with(Node node, typename detail::MemberOf<decltype(M)>::Record& out) {
  return read_with(node, out.*M, Fn);
}

// Lists: a JSON array whose elements are read in order; the first failing
// element fails the list. Other types: "invalid type: <what>, expected a sequence".
ReadError not_a_list(Node node);
template <class T>
Status read_list(Node node, std::vector<T>& out, ReadFn<T> fn) {
  if (!node.is_array()) return std::unexpected(not_a_list(node));
  out.clear();
  out.reserve(node.size());
  for (const Node element : node.elements()) {
    auto r = fn(element);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return {};
}
template <class T>
Status read_list(Node node, std::vector<T>& out) {
  if (!node.is_array()) return std::unexpected(not_a_list(node));
  out.clear();
  out.resize(node.size());
  std::size_t i = 0;
  for (const Node element : node.elements()) {
    if (Status s = read(element, out[i++]); !s) return s;
  }
  return {};
}
// Optional lists: null reads as absent.
template <class T>
Status read_opt_list(Node node, std::optional<std::vector<T>>& out, ReadFn<T> fn) {
  if (node.is_null()) {
    out.reset();
    return {};
  }
  std::vector<T> list;
  if (Status s = read_list(node, list, fn); !s) return s;
  out = std::move(list);
  return {};
}
template <class T>
Status read_opt_list(Node node, std::optional<std::vector<T>>& out) {
  if (node.is_null()) {
    out.reset();
    return {};
  }
  std::vector<T> list;
  if (Status s = read_list(node, list); !s) return s;
  out = std::move(list);
  return {};
}

// Byte strings: a JSON string of padded standard base64, decoded leniently
// (tab, LF, FF, CR and space are ignored); a fault is the decoder's description.
Status read_base64(Node node, std::vector<std::uint8_t>& out);
// null reads as absent; an empty string is a present empty byte string.
Status read_opt_base64(Node node, std::optional<std::vector<std::uint8_t>>& out);

// Enumerations written as text. `texts` lists the variants' texts in the
// enumeration's declaration order (variant i is static_cast<E>(i)). Accepts
// the text, or an object with exactly one member named by a text whose value
// is null. Any other text is
// "unknown variant `x`, expected one of `none`, `main`, `decoy`".
std::expected<std::size_t, ReadError> read_enum_index(Node node, std::span<const std::string_view> texts);
template <class E>
Status read_enum(Node node, E& out, std::span<const std::string_view> texts) {
  auto r = read_enum_index(node, texts);
  if (!r) return std::unexpected(std::move(r.error()));
  out = static_cast<E>(*r);
  return {};
}

// ---- Entry points: the three reader paths ---------------------------------

// JSON text or bytes: parsed strictly (repeated members kept, so records can
// refuse them), then read by `fn`.
template <class T>
std::expected<T, ReadError> read_json(std::string_view text, ReadFn<T> fn, const ReadOptions& options = {}) {
  auto doc = parse_raw(text, options);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return fn(doc->root());
}
template <class T>
std::expected<T, ReadError> read_json(std::span<const std::uint8_t> bytes, ReadFn<T> fn,
                                      const ReadOptions& options = {}) {
  return read_json<T>(as_text(bytes), fn, options);
}
// An in-memory value (command arguments): same rules, except that repeated
// members cannot be seen and an over-long array is
// "invalid length N, expected fewer elements in array".
template <class T>
std::expected<T, ReadError> read_value(const Value& value, ReadFn<T> fn) {
  return fn(Node(value));
}

}  // namespace tarnix::json
