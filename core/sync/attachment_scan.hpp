#pragma once
// Scanners for inline data URLs in note bodies and for the blob references
// that replace them in sealed copies. Hand-written and linear in the body
// length (bodies reach tens of MiB).

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarnix {

inline constexpr std::string_view kBlobReferencePrefix = "tarnixblob:";

// One match. [begin, end) is the whole match; the opening "=" and quote are
// [begin, begin + 2). For a data URL, [value_begin, end) is the data URL text
// and `quote_follows` says whether a quote directly follows it. For a blob
// reference, [value_begin, value_end) is the 64-digit id and end includes the
// closing quote.
struct BodyMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
  bool quote_follows = false;
};

// The leftmost match at or after `from` of: "=" and a quote, then "data:",
// characters other than quotes, "<", ">" and white space, ";base64,", then one
// or more of [A-Za-z0-9+/=] (leftmost, greedy).
std::optional<BodyMatch> find_inline_data_url(std::string_view body, std::size_t from);

// The leftmost match at or after `from` of: "=" and a quote, "tarnixblob:",
// 64 characters of [0-9a-f], then a quote (quotes matched independently).
std::optional<BodyMatch> find_blob_reference(std::string_view body, std::size_t from);

}  // namespace tarnix
