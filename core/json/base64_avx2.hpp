#pragma once
// The standard base64 alphabet 32 characters at a time, on processors with
// AVX2; the callers keep their scalar loops for the rest and elsewhere.

#include <cstddef>
#include <cstdint>

namespace tarnix::json::avx2 {

// Whether this processor runs the functions below.
bool available() noexcept;

// Decodes blocks of 32 characters of the standard alphabet while at least 44
// are left (each block stores 32 bytes, of which 24 are its own: the rest
// lies within what the last 12 characters decode to). Advances `in` and
// `out` past what it decoded; false, with both at the offending block, when
// a block holds a character outside the alphabet.
bool decode_blocks(const char*& in, const char* end, std::uint8_t*& out) noexcept;

// Copies 32 characters from `in` to `to` and returns a mask with bit i set
// when character i is a backslash.
std::uint32_t copy_marking_backslashes(const char* in, char* to) noexcept;

}  // namespace tarnix::json::avx2
