/*
 * Checks a JSON text in one streaming pass, keeping no values, only a depth counter and the
 * outermost member names. Boost's parser reports events to `CheckHandler`, which ends the parse by
 * setting `ec` and returning false. `check_canonical_json` then reads the handler's `own_fault`
 * and `fault` to tell depth and duplicate refusals from plain syntax errors. For the latter it
 * parses the bytes again with `parse_raw`, just to get that reader's message.
 */
#include "core/json/canonical.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <set>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix::json {
namespace {

// Checks structure only: depth below the outermost value and repeated names
// among the outermost object's members. Builds no tree.
struct CheckHandler {
  // `basic_parser` requires these four limits of its handler; the largest `size_t` value means
  // that none of them stops a document in practice.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  CheckHandler(std::size_t max_depth, bool reject_duplicates)
      : max_depth(max_depth), reject_duplicates(reject_duplicates) {}

  std::size_t max_depth;
  bool reject_duplicates;
  std::size_t depth = 0;  // containers open
  bool top_is_object = false;
  // Collects the decoded pieces of the current outermost name, since the parser may deliver one
  // name in several parts.
  std::string key;
  std::set<std::string, std::less<>> top_keys;
  CanonicalFault fault = CanonicalFault::syntax;
  // Set together with `fault` for depth and duplicate refusals. The error code can't tell them
  // apart, because `on_double` uses the same one.
  bool own_fault = false;
  std::string duplicate;

  // Compares before counting the new container. With `max_depth` 0, "[1]" passes because `depth`
  // is 0 at its bracket, while "[[1]]" is refused at the inner bracket, where `depth` is 1.
  bool begin(bool is_object, boost::json::error_code& ec) {
    // This container's depth is the number of containers around it.
    if (depth > max_depth) {
      fault = CanonicalFault::too_deep;
      own_fault = true;
      ec = boost::json::error::exception;
      return false;
    }
    if (depth == 0) top_is_object = is_object;
    ++depth;
    return true;
  }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code& ec) { return begin(false, ec); }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    --depth;
    return true;
  }
  bool on_object_begin(boost::json::error_code& ec) { return begin(true, ec); }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    --depth;
    return true;
  }
  bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_string(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  // Depth 1 means directly inside the outermost container. In `[{"a":1,"a":2}]` the names arrive
  // at depth 2, so they are not recorded.
  bool watching_keys() const { return reject_duplicates && depth == 1 && top_is_object; }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (watching_keys()) key.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    if (!watching_keys()) return true;
    // The last piece of a name comes here, not to `on_key_part`, so the name is complete only
    // after this append.
    key.append(s.data(), s.size());
    if (!top_keys.insert(key).second) {
      fault = CanonicalFault::duplicate_key;
      own_fault = true;
      duplicate = std::move(key);
      ec = boost::json::error::exception;
      return false;
    }
    // Without this the next name would be added to the old one: "a" then "b" would be stored as
    // "ab".
    key.clear();
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_double(double d, boost::json::string_view s, boost::json::error_code& ec) {
    // What the value reader refuses (a number beyond the double range) is
    // refused here too; the error path then takes the reader's message.
    if (std::isfinite(detail::exact_json_double(d, std::string_view(s.data(), s.size())))) return true;
    // `own_fault` stays false, which sends the caller to the `parse_raw` branch.
    ec = boost::json::error::exception;
    return false;
  }
  bool on_bool(bool, boost::json::error_code&) { return true; }
  bool on_null(boost::json::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

CanonicalError make_error(std::string_view input, std::size_t offset, CanonicalFault fault,
                          std::string text) {
  std::size_t line = 0;
  std::size_t column = 0;
  RawDocument::locate_offset(input, offset, line, column);
  return CanonicalError{
      fault, std::move(text) + " at line " + std::to_string(line) + " column " + std::to_string(column)};
}

}  // namespace

std::expected<void, CanonicalError> check_canonical_json(std::string_view bytes, std::size_t max_depth,
                                                         bool reject_duplicate_keys) {
  boost::json::parse_options opts;
  // With `max_depth` 32 the handler refuses the 34th nested container, which Boost's own limit of
  // 34 still lets through to it.
  opts.max_depth = max_depth + 2;  // our handler refuses first
  boost::json::basic_parser<CheckHandler> parser(opts, max_depth, reject_duplicate_keys);
  boost::json::error_code ec;
  // `false` says that no more input follows, so a text that ends early is an error instead of a
  // pause.
  const std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
  if (ec) {
    const CheckHandler& h = parser.handler();
    if (h.own_fault && h.fault == CanonicalFault::too_deep) {
      return std::unexpected(make_error(bytes, used, CanonicalFault::too_deep,
                                        "nesting deeper than " + std::to_string(max_depth) + " levels"));
    }
    if (h.own_fault && h.fault == CanonicalFault::duplicate_key) {
      std::string text = "duplicate key ";
      append_string(text, h.duplicate);
      return std::unexpected(make_error(bytes, used, CanonicalFault::duplicate_key, std::move(text)));
    }
    // Same wording as the strict reader for the same fault.
    auto strict = parse_raw(bytes, ReadOptions{max_depth + 1});
    // The strict reader's message is passed on as it stands, without `make_error`.
    if (!strict) return std::unexpected(CanonicalError{CanonicalFault::syntax, strict.error().message});
    // Reached when the strict reader accepts what this parser refused; Boost's own message is used
    // then.
    return std::unexpected(make_error(bytes, used, CanonicalFault::syntax, ec.message()));
  }
  // `write_some` stops after a complete value without reporting an error, so leftover input has to
  // be detected here.
  if (used < bytes.size()) {
    return std::unexpected(make_error(bytes, used, CanonicalFault::syntax, "trailing characters"));
  }
  return {};
}

}  // namespace tarnix::json
