#pragma once
// Compact JSON writing: the pieces the hand-written record writers use (they
// write members in declaration order), and the canonical writer.
//
// String escaping is the same everywhere: '"' and '\' escaped, backspace,
// form feed, LF, CR and tab as \b \f \n \r \t, other bytes below 0x20 as
// \u00xx with lower-case hex digits, '/' as "\/" only when `escape_slash` is
// set; every other byte (0x7F and all non-ASCII UTF-8, U+2028/U+2029 too) is
// copied unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/number_format.hpp"
#include "core/json/value.hpp"

namespace tarnix::json {

// The writers below append to any text buffer with std::string's append and
// push_back: a std::string, or a buffer for secret text that is zeroed when
// released (the notebook's plaintext is written straight into it, never
// through a plain string first).

namespace detail {
// The place of the first byte of `text` at or after `from` that needs an
// escape (below 0x20, '"', '\\', or '/' when asked); text.size() when none.
std::size_t next_escape(std::string_view text, std::size_t from, bool escape_slash) noexcept;
// The escape that stands for such a byte, written into `buf`.
std::string_view escape_of(unsigned char c, char (&buf)[6]) noexcept;
// The decimal digits of an integer, written into `buf`.
std::string_view integer_text(std::uint64_t value, char (&buf)[24]) noexcept;
std::string_view integer_text(std::int64_t value, char (&buf)[24]) noexcept;
// Zeroes the text's whole buffer (a number of a secret text written through it).
void zero_text(std::string& text) noexcept;
}  // namespace detail

// Appends the escaped bytes of `text` without the quotes. Each byte is escaped
// on its own, so a text escaped in pieces gives the same bytes as at once.
template <class Out>
void append_json_escaped(Out& out, std::string_view text, bool escape_slash) {
  std::size_t run = 0;
  for (std::size_t at = detail::next_escape(text, 0, escape_slash); at < text.size();
       at = detail::next_escape(text, at + 1, escape_slash)) {
    out.append(text.data() + run, at - run);
    char buf[6];
    const std::string_view escape = detail::escape_of(static_cast<unsigned char>(text[at]), buf);
    out.append(escape.data(), escape.size());
    run = at + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Appends a quoted, escaped JSON string.
template <class Out>
void append_string(Out& out, std::string_view text, bool escape_slash = false) {
  out.push_back('"');
  append_json_escaped(out, text, escape_slash);
  out.push_back('"');
}

template <class Out>
void append_u64(Out& out, std::uint64_t value) {
  char buf[24];
  const std::string_view digits = detail::integer_text(value, buf);
  out.append(digits.data(), digits.size());
}
template <class Out>
void append_i64(Out& out, std::int64_t value) {
  char buf[24];
  const std::string_view digits = detail::integer_text(value, buf);
  out.append(digits.data(), digits.size());
}
template <class Out>
void append_bool(Out& out, bool value) {
  out.append(value ? "true" : "false");
}
template <class Out>
void append_null(Out& out) {
  out.append("null");
}
// append_double: number_format.hpp. For other buffers than std::string the
// number goes through a small string that is zeroed after.
template <class Out>
void append_number(Out& out, double value) {
  if constexpr (std::is_same_v<Out, std::string>) {
    append_double(out, value);
  } else {
    std::string text;
    append_double(text, value);
    out.append(text.data(), text.size());
    detail::zero_text(text);
  }
}

// Appends the canonical text of `value`: no white space, object members
// sorted by the bytes of their names at every level, integers in plain
// decimal, doubles by append_double, strings escaped as above.
template <class Out>
void write_canonical_json(const Value& value, bool escape_slash, Out& out) {
  switch (value.kind()) {
    case Kind::null:
      append_null(out);
      return;
    case Kind::boolean:
      append_bool(out, *value.if_bool());
      return;
    case Kind::uint64:
      append_u64(out, *value.if_u64());
      return;
    case Kind::int64:
      append_i64(out, *value.if_i64());
      return;
    case Kind::float64:
      append_number(out, *value.if_double());
      return;
    case Kind::string:
      append_string(out, *value.if_string(), escape_slash);
      return;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& element : *value.if_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical_json(element, escape_slash, out);
      }
      out.push_back(']');
      return;
    }
    case Kind::object: {
      // std::map keeps the names in ascending byte order already.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : *value.if_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key, escape_slash);
        out.push_back(':');
        write_canonical_json(member, escape_slash, out);
      }
      out.push_back('}');
      return;
    }
  }
}
// The exact length write_canonical_json appends, so that a buffer for secret
// text can be reserved once and never grows (a grown string frees its old
// buffer unzeroed).
std::size_t canonical_json_size(const Value& value, bool escape_slash);
// Appends one escaped string literal (same as append_string).
inline void escape_canonical_json_string(std::string_view text, bool escape_slash, std::string& out) {
  append_string(out, text, escape_slash);
}
// Compact text of a value as the record text writers embed it ("video", any
// JSON member): the canonical form without "/" escaping.
template <class Out>
void append_value(Out& out, const Value& value) {
  write_canonical_json(value, false, out);
}
// The same compact text as a string of its own.
inline std::string value_text(const Value& value) {
  std::string text;
  append_value(text, value);
  return text;
}

// A cursor for writing compact JSON in a chosen member order; it places the
// commas and colons. Usage:
//   TextWriter w(out);
//   w.begin_object().key("title").string(note.title).key("created").i64(note.created).end_object();
template <class Out>
class BasicTextWriter {
 public:
  explicit BasicTextWriter(Out& out, bool escape_slash = false) noexcept
      : out_(out), escape_slash_(escape_slash) {}

  BasicTextWriter& begin_object() { return open('{'); }
  BasicTextWriter& end_object() { return close('}'); }
  BasicTextWriter& begin_array() { return open('['); }
  BasicTextWriter& end_array() { return close(']'); }
  BasicTextWriter& key(std::string_view name) {
    comma();
    append_string(out_, name, escape_slash_);
    out_.push_back(':');
    after_value_ = false;
    return *this;
  }
  BasicTextWriter& string(std::string_view text) {
    comma();
    append_string(out_, text, escape_slash_);
    return done();
  }
  BasicTextWriter& u64(std::uint64_t v) {
    comma();
    append_u64(out_, v);
    return done();
  }
  BasicTextWriter& i64(std::int64_t v) {
    comma();
    append_i64(out_, v);
    return done();
  }
  BasicTextWriter& f64(double v) {
    comma();
    append_number(out_, v);
    return done();
  }
  BasicTextWriter& boolean(bool v) {
    comma();
    append_bool(out_, v);
    return done();
  }
  BasicTextWriter& null() {
    comma();
    append_null(out_);
    return done();
  }
  BasicTextWriter& value(const Value& v) {
    comma();
    write_canonical_json(v, escape_slash_, out_);
    return done();
  }
  // Text that is already one complete JSON value (e.g. made by another record writer).
  BasicTextWriter& raw(std::string_view json) {
    comma();
    out_.append(json.data(), json.size());
    return done();
  }
  // For record writers that append a nested record themselves: places the
  // comma before it; call after the nested record is written.
  BasicTextWriter& before_nested() {
    comma();
    return *this;
  }
  BasicTextWriter& after_nested() { return done(); }

  Out& out() noexcept { return out_; }

 private:
  void comma() {
    if (after_value_) out_.push_back(',');
  }
  BasicTextWriter& done() {
    after_value_ = true;
    return *this;
  }
  BasicTextWriter& open(char c) {
    comma();
    out_.push_back(c);
    after_value_ = false;
    return *this;
  }
  BasicTextWriter& close(char c) {
    out_.push_back(c);
    return done();
  }

  Out& out_;
  bool escape_slash_;
  bool after_value_ = false;
};

using TextWriter = BasicTextWriter<std::string>;

}  // namespace tarnix::json
