#pragma once
// Plaintext buffers of video chunks, recycled: a shared chunk whose last
// holder lets go is kept for the next chunk read, so playback reuses its
// memory instead of faulting in fresh pages for every chunk. A kept buffer is
// zeroed over its whole allocation by a thread of its own, soon after it is
// let go and off the reader's path, or by the reader that takes it first. Buffers of the writers' chunk size
// are kept (see kSpareChunkBuffers); any other buffer is freed (and zeroed) as usual.

#include <cstddef>

#include "core/media/chunk_cache.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

// Recycled buffers kept at most: a full chunk cache and the chunks one 4 MiB
// range can touch. Fresh pages cost more than opening the chunk itself (each
// first touch faults), so a cache filled again after it was emptied reuses
// these; the price is that much zeroed memory kept once playback has run.
inline constexpr std::size_t kSpareChunkBuffers = ChunkCache::kCapacity + 5;

// A zeroed buffer of `size` bytes, recycled when one fits.
SecureBytes take_chunk_buffer(std::size_t size);

// Shares an opened chunk; its buffer returns to the spares when released.
SharedChunk share_chunk_buffer(SecureBytes bytes);

// How many buffers are kept for reuse, zeroed or about to be (tests).
std::size_t spare_chunk_buffers();
// How many of those still wait to be zeroed (tests).
std::size_t unwiped_chunk_buffers();

}  // namespace tarnix
