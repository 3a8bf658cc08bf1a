#pragma once
// The error of every JSON read: malformed text, nesting too deep, trailing
// bytes, or a value that does not fit the record being read.

#include <cstddef>
#include <string>

namespace tarnix::json {

enum class ReadErrorKind {
  syntax,    // malformed JSON text (also an empty input, bad escapes, invalid UTF-8)
  trailing,  // something other than white space after the value
  too_deep,  // nesting deeper than the reader's limit
  data,      // well-formed JSON of the wrong shape for the record (type, missing/duplicate field, ...)
};

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::data;
  // The full text, e.g.
  //   "invalid type: string \"x\", expected struct Note at line 1 column 5"
  //   "missing field `title` at line 1 column 1"
  //   "trailing characters at line 1 column 9"
  // Errors of values read from an in-memory Value carry no position.
  std::string message;
  // 1-based position in the input of the offending token; 0 when unknown
  // (in-memory values).
  std::size_t line = 0;
  std::size_t column = 0;
};

}  // namespace tarnix::json
