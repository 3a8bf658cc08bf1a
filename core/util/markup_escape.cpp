#include "core/util/markup_escape.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnix {

namespace {

// The place (0 to 7) of the first byte of `word`, in text order, that needs a
// reference: '&', '<', '>', or '"' when quotes are escaped; 8 when none does.
// A borrow in the zero-byte test runs only from a byte that matches to the
// bytes after it, so the first match found is a true one.
template <bool kQuote>
int first_markup_in_word(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::uint64_t hit = has_zero_byte(word ^ (kOnes * '&')) | has_zero_byte(word ^ (kOnes * '<')) |
                      has_zero_byte(word ^ (kOnes * '>'));
  if constexpr (kQuote) hit |= has_zero_byte(word ^ (kOnes * '"'));
  return hit == 0 ? 8 : std::countr_zero(hit) / 8;
}

#if defined(__SSE2__)
// The same test on sixteen bytes: a bit per byte that needs a reference.
template <bool kQuote>
unsigned markup_in_block(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  if constexpr (kQuote) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

template <bool kQuote>
const char* reference_for(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return kQuote ? "&quot;" : nullptr;
    default:
      return nullptr;
  }
}

// Copies runs without references whole, sixteen (or eight) bytes tested at a time: note
// bodies hold picture data URLs of megabytes that need no reference at all.
template <bool kQuote>
void append_escaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* run = p;
  const char* const end = p + text.size();
  while (p < end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
      const unsigned hit = markup_in_block<kQuote>(p);
      if (hit == 0) {
        p += 16;
        continue;
      }
      p += std::countr_zero(hit);
    } else
#endif
        if (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      const int at = first_markup_in_word<kQuote>(word);
      if (at == 8) {
        p += 8;
        continue;
      }
      p += at;
    } else if (reference_for<kQuote>(*p) == nullptr) {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    out.append(reference_for<kQuote>(*p));
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

}  // namespace

std::string escape_html_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped<true>(out, text);
  return out;
}

std::string escape_html_text_node(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped<false>(out, text);
  return out;
}

void append_escaped_html_attribute(std::string& out, std::string_view text) {
  append_escaped<true>(out, text);
}

void append_escaped_html_text_node(std::string& out, std::string_view text) {
  append_escaped<false>(out, text);
}

}  // namespace tarnix
