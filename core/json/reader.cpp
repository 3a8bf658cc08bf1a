#include "core/json/reader.hpp"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/util/secure.hpp"

// The strict reader: Boost.JSON's parser driven by a handler that fills a raw
// document (RawBuilder) or only checks the text (RawChecker). The document's
// own storage is in raw_document.cpp; how a Node reads it, in node.cpp.

namespace tarnix::json {

namespace detail {

double exact_json_double(double parsed, std::string_view text) noexcept {
  // Boost 1.81 may be off by one unit in the last place; read the text again
  // with the correctly rounding from_chars (the text is whole: the input is
  // given in one piece).
  if (text.empty()) return parsed;
  double exact = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), exact);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() ? exact : parsed;
}

}  // namespace detail

// The Boost.JSON handler that fills a RawDocument: nodes in document order,
// strings and member names decoded into one arena.
struct RawBuilder {
  static constexpr std::size_t max_object_size = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::uint32_t>::max();

  enum class Fault { none, too_deep, out_of_range, too_large };

  RawBuilder(RawDocument& d, std::size_t levels) : doc(d), max_levels(levels) {}

  RawDocument& doc;
  std::size_t max_levels;
  std::vector<std::uint32_t> open;  // indices of the open containers
  bool have_key = false;
  std::uint64_t key_off = 0;
  std::uint32_t key_len = 0;
  bool key_in_input = false;
  std::uint64_t part_start = kNoPart;
  // Where the string being read starts in the input, when its first part was
  // read from there; and whether it is going into a long text of its own.
  std::uint64_t string_input_start = kNoPart;
  bool long_open = false;
  Fault fault = Fault::none;
  static constexpr std::uint64_t kNoPart = std::numeric_limits<std::uint64_t>::max();

  bool fail(Fault f, boost::json::error_code& ec) {
    fault = f;
    ec = boost::json::error::exception;
    return false;
  }

  detail::RawNode* push(Kind kind, boost::json::error_code& ec) {
    auto& nodes = doc.nodes_;
    if (nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
      fail(Fault::too_large, ec);
      return nullptr;
    }
    detail::RawNode& n = nodes.emplace_back();
    n.kind = kind;
    n.end = static_cast<std::uint32_t>(nodes.size());
    if (have_key) {
      n.key_off = key_off;
      n.key_len = key_len;
      n.key_in_input = key_in_input;
      have_key = false;
    }
    return &n;
  }

  bool begin_container(Kind kind, boost::json::error_code& ec) {
    if (open.size() >= max_levels) return fail(Fault::too_deep, ec);
    if (!push(kind, ec)) return false;
    open.push_back(static_cast<std::uint32_t>(doc.nodes_.size() - 1));
    return true;
  }
  bool end_container(std::size_t n) {
    detail::RawNode& node = doc.nodes_[open.back()];
    open.pop_back();
    node.size = static_cast<std::uint32_t>(n);
    node.end = static_cast<std::uint32_t>(doc.nodes_.size());
    return true;
  }
  // Appends a piece of a string or key to the arena; returns its start offset.
  std::uint64_t append_part(boost::json::string_view s) {
    if (part_start == kNoPart) part_start = doc.arena_.size();
    if (s.size() > doc.arena_.capacity() - doc.arena_.size()) doc.grow_arena(s.size());
    doc.arena_.append(s.data(), s.size());
    const std::uint64_t start = part_start;
    return start;
  }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code& ec) { return begin_container(Kind::array, ec); }
  bool on_array_end(std::size_t n, boost::json::error_code&) { return end_container(n); }
  bool on_object_begin(boost::json::error_code& ec) { return begin_container(Kind::object, ec); }
  bool on_object_end(std::size_t n, boost::json::error_code&) { return end_container(n); }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (long_open) {
      doc.long_texts_.back().append(s.data(), s.size());
      return true;
    }
    if (part_start == kNoPart) string_input_start = in_input(s) ? input_offset(s) : kNoPart;
    append_part(s);
    if (doc.hand_over_ && string_input_start != kNoPart && doc.arena_.size() - part_start >= kHandedOverText)
      open_long_text();
    return true;
  }
  // The length of the string starting at `start` in the input, up to its
  // closing quote: the most its decoded text can take.
  std::size_t raw_string_length(std::size_t start) const noexcept {
    const char* in = doc.input_.data();
    const std::size_t size = doc.input_.size();
    for (std::size_t at = start; at < size;) {
      const auto* quote = static_cast<const char*>(std::memchr(in + at, '"', size - at));
      if (quote == nullptr) break;
      const auto pos = static_cast<std::size_t>(quote - in);
      std::size_t slashes = 0;
      while (pos - slashes > start && in[pos - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return pos - start;
      at = pos + 1;
    }
    return size - start;
  }
  // Moves the string read so far out of the arena into a long text sized for
  // the whole string, where the rest of it goes.
  void open_long_text() {
    const std::size_t have = doc.arena_.size() - part_start;
    std::string text;
    text.reserve(std::max(have, raw_string_length(string_input_start)));
    text.append(doc.arena_.data() + part_start, have);
    doc.long_texts_.push_back(std::move(text));
    secure_zero(doc.arena_.data() + part_start, have);
    doc.arena_.resize(part_start);
    part_start = kNoPart;
    long_open = true;
  }
  // A text that arrives in one piece pointing into the input had no escapes
  // (the parser hands escaped text over from a buffer of its own): it is read
  // in place, without a copy.
  bool in_input(boost::json::string_view s) const noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(doc.input_.data());
    const auto at = reinterpret_cast<std::uintptr_t>(s.data());
    return part_start == kNoPart && at >= begin && at - begin <= doc.input_.size() &&
           s.size() <= doc.input_.size() - (at - begin);
  }
  std::uint64_t input_offset(boost::json::string_view s) const noexcept {
    return reinterpret_cast<std::uintptr_t>(s.data()) - reinterpret_cast<std::uintptr_t>(doc.input_.data());
  }

  bool on_string(boost::json::string_view s, std::size_t n, boost::json::error_code& ec) {
    string_input_start = kNoPart;
    if (long_open) {
      long_open = false;
      doc.long_texts_.back().append(s.data(), s.size());
      detail::RawNode* node = push(Kind::string, ec);
      if (!node) return false;
      node->str_off = doc.long_texts_.size() - 1;
      node->str_long = true;
      node->size = static_cast<std::uint32_t>(n);
      return true;
    }
    const bool direct = in_input(s);
    const std::uint64_t start = direct ? input_offset(s) : append_part(s);
    part_start = kNoPart;
    detail::RawNode* node = push(Kind::string, ec);
    if (!node) return false;
    node->str_off = start;
    node->str_in_input = direct;
    node->size = static_cast<std::uint32_t>(n);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    append_part(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t n, boost::json::error_code&) {
    key_in_input = in_input(s);
    key_off = key_in_input ? input_offset(s) : append_part(s);
    part_start = kNoPart;
    key_len = static_cast<std::uint32_t>(n);
    have_key = true;
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t i, boost::json::string_view s, boost::json::error_code& ec) {
    // "-0" arrives as 0: every non-negative integer is held unsigned, and the
    // minus sign is noted for the rules that judge a number's spelling.
    detail::RawNode* node = push(i < 0 ? Kind::int64 : Kind::uint64, ec);
    if (!node) return false;
    node->i64 = i;
    node->minus_zero = i == 0 && !s.empty() && s.front() == '-';  // the text is whole, as in on_double
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code& ec) {
    detail::RawNode* node = push(Kind::uint64, ec);
    if (!node) return false;
    node->u64 = u;
    return true;
  }
  bool on_double(double d, boost::json::string_view s, boost::json::error_code& ec) {
    d = detail::exact_json_double(d, std::string_view(s.data(), s.size()));
    if (!std::isfinite(d)) return fail(Fault::out_of_range, ec);
    detail::RawNode* node = push(Kind::float64, ec);
    if (!node) return false;
    node->f64 = d;
    return true;
  }
  bool on_bool(bool b, boost::json::error_code& ec) {
    detail::RawNode* node = push(Kind::boolean, ec);
    if (!node) return false;
    node->boolean = b;
    return true;
  }
  bool on_null(boost::json::error_code& ec) { return push(Kind::null, ec) != nullptr; }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

namespace {

// Boost's parser unescapes strings through a 4 KiB buffer in one of its own
// stack frames. Once a parse has returned, this overwrites that stretch of the
// now unused stack, so a decoded secret does not linger there.
[[gnu::noinline]] void scrub_parser_stack() noexcept {
  char area[16 * 1024];
  secure_zero(area, sizeof area);
}

ReadError error_at(std::string_view input, std::size_t offset, ReadErrorKind kind, std::string message) {
  ReadError e;
  e.kind = kind;
  RawDocument::locate_offset(input, offset, e.line, e.column);
  e.message = std::move(message) + detail::position_text(e.line, e.column);
  return e;
}

std::string parse_error_text(const boost::json::error_code& ec) {
  using boost::json::error;
  if (ec == error::incomplete) return "unexpected end of input";
  if (ec == error::syntax) return "syntax error";
  if (ec == error::exponent_overflow) return "number out of range";
  if (ec == error::illegal_leading_surrogate || ec == error::illegal_trailing_surrogate) {
    return "invalid unicode code point";
  }
  if (ec == error::expected_hex_digit || ec == error::expected_utf16_escape) return "invalid escape";
  if (ec == error::too_deep) return "recursion limit exceeded";
  return ec.message();
}

}  // namespace

std::expected<RawDocument, ReadError> parse_raw(std::string_view input, const ReadOptions& options) {
  RawDocument doc;
  doc.wipe_ = options.wipe_strings;
  doc.hand_over_ = options.hand_over_long_texts;
  doc.input_ = input;
  doc.arena_.reserve(input.size());
  // A guess that suits documents of long texts (a notebook: a few nodes per
  // note); denser documents grow the list.
  doc.nodes_ = RawDocument::take_kept_node_list();
  doc.nodes_.reserve(input.size() / 512 + 16);

  boost::json::parse_options opts;
  opts.max_depth = options.max_levels + 1;  // our handler refuses first, with our message
  boost::json::basic_parser<RawBuilder> parser(opts, doc, options.max_levels);
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, input.data(), input.size(), ec);
  if (options.wipe_strings) scrub_parser_stack();
  if (ec) {
    switch (parser.handler().fault) {
      case RawBuilder::Fault::too_deep:
        return std::unexpected(error_at(input, used, ReadErrorKind::too_deep, "recursion limit exceeded"));
      case RawBuilder::Fault::out_of_range:
        return std::unexpected(error_at(input, used, ReadErrorKind::syntax, "number out of range"));
      case RawBuilder::Fault::too_large:
        return std::unexpected(error_at(input, used, ReadErrorKind::syntax, "document too large"));
      case RawBuilder::Fault::none:
        break;
    }
    const ReadErrorKind kind =
        ec == boost::json::error::too_deep ? ReadErrorKind::too_deep : ReadErrorKind::syntax;
    return std::unexpected(error_at(input, used, kind, parse_error_text(ec)));
  }
  if (used < input.size()) {
    return std::unexpected(error_at(input, used, ReadErrorKind::trailing, "trailing characters"));
  }
  return doc;
}

namespace {

// The Boost.JSON handler of check_json: the same limits and refusals as
// RawBuilder, keeping nothing of the document.
struct RawChecker {
  static constexpr std::size_t max_object_size = RawBuilder::max_object_size;
  static constexpr std::size_t max_array_size = RawBuilder::max_array_size;
  static constexpr std::size_t max_key_size = RawBuilder::max_key_size;
  static constexpr std::size_t max_string_size = RawBuilder::max_string_size;

  explicit RawChecker(std::size_t levels) : max_levels(levels) {}

  std::size_t max_levels;
  std::size_t depth = 0;
  std::size_t nodes = 0;

  bool refuse(boost::json::error_code& ec) {
    ec = boost::json::error::exception;
    return false;
  }
  bool push(boost::json::error_code& ec) {
    if (nodes >= std::numeric_limits<std::uint32_t>::max() - 1) return refuse(ec);
    ++nodes;
    return true;
  }
  bool begin_container(boost::json::error_code& ec) {
    if (depth >= max_levels) return refuse(ec);
    if (!push(ec)) return false;
    ++depth;
    return true;
  }
  bool end_container() {
    --depth;
    return true;
  }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code& ec) { return begin_container(ec); }
  bool on_array_end(std::size_t, boost::json::error_code&) { return end_container(); }
  bool on_object_begin(boost::json::error_code& ec) { return begin_container(ec); }
  bool on_object_end(std::size_t, boost::json::error_code&) { return end_container(); }
  bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_string(boost::json::string_view, std::size_t, boost::json::error_code& ec) { return push(ec); }
  bool on_key_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_key(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code& ec) { return push(ec); }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code& ec) { return push(ec); }
  bool on_double(double d, boost::json::string_view s, boost::json::error_code& ec) {
    if (!std::isfinite(detail::exact_json_double(d, std::string_view(s.data(), s.size())))) return refuse(ec);
    return push(ec);
  }
  bool on_bool(bool, boost::json::error_code& ec) { return push(ec); }
  bool on_null(boost::json::error_code& ec) { return push(ec); }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

}  // namespace

bool check_json(std::string_view input, const ReadOptions& options) {
  boost::json::parse_options opts;
  opts.max_depth = options.max_levels + 1;
  boost::json::basic_parser<RawChecker> parser(opts, options.max_levels);
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, input.data(), input.size(), ec);
  if (options.wipe_strings) scrub_parser_stack();
  return !ec && used == input.size();
}

std::expected<RawDocument, ReadError> parse_raw(std::span<const std::uint8_t> input,
                                                const ReadOptions& options) {
  return parse_raw(as_text(input), options);
}

std::expected<Value, ReadError> parse_value(std::string_view input, const ReadOptions& options) {
  auto doc = parse_raw(input, options);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return doc->root().to_value();
}

std::expected<Value, ReadError> parse_value(std::span<const std::uint8_t> input, const ReadOptions& options) {
  return parse_value(as_text(input), options);
}

}  // namespace tarnix::json
