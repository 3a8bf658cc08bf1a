#include "core/json/writer.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/util/secure.hpp"

namespace tarnix::json {
namespace {

// 0: copy; 1: needs an escape. '/' is decided separately.
constexpr bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// The place (0 to 7) of the first of the eight bytes of `word`, in text
// order, that needs an escape: below 0x20, '"', '\\', or '/' when asked; 8
// when none does. A borrow in the tests below runs only from a byte that
// matches to the bytes after it, so the first match found is a true one.
int first_escape_in_word(std::uint64_t word, bool escape_slash) {
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::uint64_t hit = ((word - kOnes * 0x20) & ~word & kHighs) | has_zero_byte(word ^ (kOnes * '"')) |
                      has_zero_byte(word ^ (kOnes * '\\'));
  if (escape_slash) hit |= has_zero_byte(word ^ (kOnes * '/'));
  return hit == 0 ? 8 : std::countr_zero(hit) / 8;
}

// Calls `escape_at` with each byte of `text` that needs an escape, in order:
// eight bytes at a time, then the last few one by one.
template <class EscapeAt>
void for_each_escape(std::string_view text, bool escape_slash, EscapeAt&& escape_at) {
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  while (end - p >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    const int at = first_escape_in_word(word, escape_slash);
    if (at == 8) {
      p += 8;
      continue;
    }
    escape_at(p + at);
    p += at + 1;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (needs_escape(c) || (escape_slash && c == '/')) escape_at(p);
  }
}

}  // namespace

namespace detail {

std::size_t next_escape(std::string_view text, std::size_t from, bool escape_slash) noexcept {
  const char* p = text.data() + from;
  const char* const end = text.data() + text.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: a picture's data URL is megabytes without an escape.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i slash = _mm_set1_epi8(escape_slash ? '/' : '"');
  const __m128i control = _mm_set1_epi8(static_cast<char>(0xE0));  // no bit of these: below 0x20
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
        _mm_or_si128(_mm_cmpeq_epi8(block, slash), _mm_cmpeq_epi8(_mm_and_si128(block, control), zero)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0)
      return static_cast<std::size_t>(p - text.data()) +
             static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    const int at = first_escape_in_word(word, escape_slash);
    if (at < 8) return static_cast<std::size_t>(p + at - text.data());
    p += 8;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (needs_escape(c) || (escape_slash && c == '/')) break;
  }
  return static_cast<std::size_t>(p - text.data());
}

std::string_view escape_of(unsigned char c, char (&buf)[6]) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '/':
      return "\\/";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = kHex[c >> 4], buf[5] = kHex[c & 0xF];
      return std::string_view(buf, 6);
  }
}

std::string_view integer_text(std::uint64_t value, char (&buf)[24]) noexcept {
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

std::string_view integer_text(std::int64_t value, char (&buf)[24]) noexcept {
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

void zero_text(std::string& text) noexcept {
  secure_zero(text.data(), text.capacity());
}

}  // namespace detail

namespace {

// The characters an escaped byte adds to its own one.
std::size_t escape_extra(unsigned char c, bool escape_slash) {
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ||
      (escape_slash && c == '/'))
    return 1;
  return c < 0x20 ? 5 : 0;
}

// Skips the bytes that need no escape eight at a time, as the writer does.
std::size_t string_size(std::string_view text, bool escape_slash) {
  std::size_t size = 2 + text.size();  // the quotes and every byte once
  for_each_escape(text, escape_slash,
                  [&](const char* at) { size += escape_extra(static_cast<unsigned char>(*at), escape_slash); });
  return size;
}

template <class Number>
std::size_t number_size(Number value) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf);
}

}  // namespace

std::size_t canonical_json_size(const Value& value, bool escape_slash) {
  switch (value.kind()) {
    case Kind::null:
      return 4;
    case Kind::boolean:
      return *value.if_bool() ? 4 : 5;
    case Kind::uint64:
      return number_size(*value.if_u64());
    case Kind::int64:
      return number_size(*value.if_i64());
    case Kind::float64: {
      std::string text;  // a number, not secret
      append_double(text, *value.if_double());
      return text.size();
    }
    case Kind::string:
      return string_size(*value.if_string(), escape_slash);
    case Kind::array: {
      const Array& array = *value.if_array();
      std::size_t size = 2 + (array.empty() ? 0 : array.size() - 1);
      for (const Value& element : array) size += canonical_json_size(element, escape_slash);
      return size;
    }
    case Kind::object: {
      const Object& object = *value.if_object();
      std::size_t size = 2 + (object.empty() ? 0 : object.size() - 1);
      for (const auto& [key, member] : object) {
        size += string_size(key, escape_slash) + 1 + canonical_json_size(member, escape_slash);
      }
      return size;
    }
  }
  return 0;
}

}  // namespace tarnix::json
