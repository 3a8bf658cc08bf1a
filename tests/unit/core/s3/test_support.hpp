#pragma once
// Small helpers shared by the bucket-settings tests.

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace tarnix::testing_support {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Texts that exercise escaping: quotes, backslashes, "/", control characters
// and multi-byte UTF-8.
inline std::string random_text(std::mt19937_64& rng) {
  static constexpr std::string_view kPieces[] = {"a",
                                                 "Z",
                                                 "0",
                                                 "-",
                                                 " ",
                                                 "\"",
                                                 "\\",
                                                 "/",
                                                 "\n",
                                                 "\t",
                                                 "\x01",
                                                 "\x1f",
                                                 "\xc3\xa9",
                                                 "\xe2\x82\xac",
                                                 "\xf0\x9f\x98\x80",
                                                 "\xe2\x80\xa8",
                                                 "https://x/"};
  std::string out;
  const auto n = rng() % 8;
  for (std::uint64_t i = 0; i < n; ++i) out.append(kPieces[rng() % std::size(kPieces)]);
  return out;
}

inline std::int64_t random_i64(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0:
      return 0;
    case 1:
      return static_cast<std::int64_t>(rng());  // any value, negative included
    case 2:
      return static_cast<std::int64_t>(rng() % 100000);
    default:
      return (rng() % 2) ? INT64_MAX : INT64_MIN;
  }
}

}  // namespace tarnix::testing_support
