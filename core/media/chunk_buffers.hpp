#pragma once
// Plaintext buffers of video chunks, recycled: a shared chunk whose last
// holder lets go is zeroed over its whole allocation and kept for the next
// chunk read, so steady playback reuses its memory instead of faulting in
// fresh pages for every chunk. A few buffers of the writers' chunk size are
// kept; any other buffer is freed (and zeroed) as usual.

#include <cstddef>

#include "core/media/chunk_cache.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

// Recycled buffers kept at most: the chunks one 4 MiB range can touch.
inline constexpr std::size_t kSpareChunkBuffers = 5;

// A zeroed buffer of `size` bytes, recycled when one fits.
SecureBytes take_chunk_buffer(std::size_t size);

// Shares an opened chunk; its buffer returns to the spares when released.
SharedChunk share_chunk_buffer(SecureBytes bytes);

// How many zeroed buffers wait for reuse (tests).
std::size_t spare_chunk_buffers();

}  // namespace tarnix
