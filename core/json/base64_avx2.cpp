#include "core/json/base64_avx2.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnix::json::avx2 {

#if defined(__x86_64__)

bool available() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

namespace {

// One block: each character is checked by its two nibbles (a character is
// outside the alphabet exactly when the two table entries share a bit),
// moved to its six-bit value by an offset chosen by its high nibble ('/'
// apart), and the four six-bit values of each group packed into three bytes.
__attribute__((target("avx2"))) inline bool decode_block(const char* in, std::uint8_t* out) noexcept {
  const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i low_mask = _mm256_set1_epi8(0x0F);
  const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), low_mask);
  const __m256i low_nibbles = _mm256_and_si256(text, low_mask);
  const __m256i by_low =
      _mm256_shuffle_epi8(_mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                           0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A),
                          low_nibbles);
  const __m256i by_high =
      _mm256_shuffle_epi8(_mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                           0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10),
                          high_nibbles);
  if (!_mm256_testz_si256(by_low, by_high)) return false;
  // '/' shares its high nibble with '+': it takes the entry one below.
  const __m256i slash = _mm256_cmpeq_epi8(text, _mm256_set1_epi8('/'));
  const __m256i offsets =
      _mm256_shuffle_epi8(_mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                           19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0),
                          _mm256_add_epi8(slash, high_nibbles));
  const __m256i sixes = _mm256_add_epi8(text, offsets);
  // Pairs of six bits into twelve, pairs of twelve into 24 per group.
  const __m256i twelves = _mm256_maddubs_epi16(sixes, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(twelves, _mm256_set1_epi32(0x00011000));
  // Each group's three bytes, high first, then the two lanes' twelve bytes together.
  const __m256i packed =
      _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                                   1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i joined = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), joined);
  return true;
}

}  // namespace

__attribute__((target("avx2"))) bool decode_blocks(const char*& in, const char* end,
                                                   std::uint8_t*& out) noexcept {
  for (; end - in >= 44; in += 32, out += 24) {
    if (!decode_block(in, out)) return false;
  }
  return true;
}

__attribute__((target("avx2"))) std::uint32_t copy_marking_backslashes(const char* in, char* to) noexcept {
  const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), text);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, _mm256_set1_epi8('\\'))));
}

#else

bool available() noexcept {
  return false;
}
bool decode_blocks(const char*&, const char*, std::uint8_t*&) noexcept {
  return true;
}
std::uint32_t copy_marking_backslashes(const char*, char*) noexcept {
  return 0;
}

#endif

}  // namespace tarnix::json::avx2
