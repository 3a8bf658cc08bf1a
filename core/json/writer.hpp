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

#include "core/json/number_format.hpp"
#include "core/json/value.hpp"

namespace tarnix::json {

// Appends a quoted, escaped JSON string.
void append_string(std::string& out, std::string_view text, bool escape_slash = false);
// Appends the escaped bytes of `text` without the quotes. Each byte is escaped
// on its own, so a text escaped in pieces gives the same bytes as at once.
void append_json_escaped(std::string& out, std::string_view text, bool escape_slash);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);
inline void append_bool(std::string& out, bool value) {
  out.append(value ? "true" : "false");
}
inline void append_null(std::string& out) {
  out.append("null");
}
// append_double: number_format.hpp.

// Appends the canonical text of `value`: no white space, object members
// sorted by the bytes of their names at every level, integers in plain
// decimal, doubles by append_double, strings escaped as above.
void write_canonical_json(const Value& value, bool escape_slash, std::string& out);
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
inline void append_value(std::string& out, const Value& value) {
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
class TextWriter {
 public:
  explicit TextWriter(std::string& out, bool escape_slash = false) noexcept
      : out_(out), escape_slash_(escape_slash) {}

  TextWriter& begin_object() { return open('{'); }
  TextWriter& end_object() { return close('}'); }
  TextWriter& begin_array() { return open('['); }
  TextWriter& end_array() { return close(']'); }
  TextWriter& key(std::string_view name) {
    comma();
    append_string(out_, name, escape_slash_);
    out_.push_back(':');
    after_value_ = false;
    return *this;
  }
  TextWriter& string(std::string_view text) {
    comma();
    append_string(out_, text, escape_slash_);
    return done();
  }
  TextWriter& u64(std::uint64_t v) {
    comma();
    append_u64(out_, v);
    return done();
  }
  TextWriter& i64(std::int64_t v) {
    comma();
    append_i64(out_, v);
    return done();
  }
  TextWriter& f64(double v) {
    comma();
    append_double(out_, v);
    return done();
  }
  TextWriter& boolean(bool v) {
    comma();
    append_bool(out_, v);
    return done();
  }
  TextWriter& null() {
    comma();
    append_null(out_);
    return done();
  }
  TextWriter& value(const Value& v) {
    comma();
    write_canonical_json(v, escape_slash_, out_);
    return done();
  }
  // Text that is already one complete JSON value (e.g. made by another record writer).
  TextWriter& raw(std::string_view json) {
    comma();
    out_.append(json);
    return done();
  }
  // For record writers that append a nested record themselves: places the
  // comma before it; call after the nested record is written.
  TextWriter& before_nested() {
    comma();
    return *this;
  }
  TextWriter& after_nested() { return done(); }

  std::string& out() noexcept { return out_; }

 private:
  void comma() {
    if (after_value_) out_.push_back(',');
  }
  TextWriter& done() {
    after_value_ = true;
    return *this;
  }
  TextWriter& open(char c) {
    comma();
    out_.push_back(c);
    after_value_ = false;
    return *this;
  }
  TextWriter& close(char c) {
    out_.push_back(c);
    return done();
  }

  std::string& out_;
  bool escape_slash_;
  bool after_value_ = false;
};

}  // namespace tarnix::json
