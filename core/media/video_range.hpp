#pragma once
// Plaintext byte ranges of a stored video: from the local object file when it
// is here, else from the vault's bucket. Each video's header is parsed once;
// a run of missing chunks is fetched with one read of the source, and
// decrypted chunks are shared through the chunk cache.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json/vault_id.hpp"
#include "core/media/chunk_cache.hpp"
#include "core/media/media_error.hpp"
#include "core/media/media_store.hpp"
#include "core/s3/media_object_store.hpp"
#include "core/util/guarded.hpp"
#include "core/util/secure_slice.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix {

class RangeReadAhead;

// The most plaintext one call returns (4 MiB).
inline constexpr std::uint64_t kMaxVideoRangeBytes = 4'194'304;

struct VideoRange {
  SecureBytes bytes;
  // Instead of `bytes` when asked for: the range as slices of the cached
  // chunks it lies in, in order.
  SecureSlices slices;
  std::string mime;
  std::uint64_t first = 0;
  std::uint64_t total = 0;  // plaintext length of the whole video
};

// The chunk cache a read uses, with the generation the read began in. Once
// the cache has been reset since (the vault locked), the read takes nothing
// from it and puts nothing in, and fails as Locked.
struct ChunkCacheRef {
  // A read that begins now: the generation current now.
  ChunkCacheRef(Guarded<ChunkCache>& cache);  // NOLINT(google-explicit-constructor)
  ChunkCacheRef(Guarded<ChunkCache>& cache, std::uint64_t generation)
      : cache(&cache), generation(generation) {}
  Guarded<ChunkCache>* cache;
  std::uint64_t generation;
};

// Reads [start, end] (end inclusive, or to the end of the video, at most 4 MiB)
// of a video whose header is known, through the chunk cache: into one buffer,
// or `in_slices`, as slices of the chunks themselves.
std::expected<VideoRange, MediaError> read_video_chunks(const MediaHeader& header, MediaByteSource& source,
                                                        ChunkCacheRef chunks, const MediaId& id,
                                                        std::uint64_t start, std::optional<std::uint64_t> end,
                                                        bool in_slices = false);

// Opens chunks first..last of a video into the chunk cache, those not there
// yet (a read ahead of the player).
std::expected<void, MediaError> open_video_chunks(const MediaHeader& header, MediaByteSource& source,
                                                  ChunkCacheRef chunks, const MediaId& id,
                                                  std::uint64_t first_chunk, std::uint64_t last_chunk);

// What a range read of the open vault needs.
struct VideoReadContext {
  std::shared_ptr<MediaStore> store;
  VaultKey vault_key;
  // The vault's bucket, or null when it has none (asked only when the object
  // file is not here).
  std::function<std::shared_ptr<const MediaObjectStore>()> open_remote;
  Guarded<MediaHeaderMap>* headers = nullptr;
  Guarded<ChunkCache>* chunks = nullptr;
  // When set, an open-ended range of a local object starts the reading of
  // the range after it (see RangeReadAhead).
  RangeReadAhead* read_ahead = nullptr;
  // The range in slices of the cached chunks (for a sender that sends them
  // from there), not copied into one buffer.
  bool in_slices = false;
  // The generation of `chunks` the store was bound in; none: the one current
  // when the read begins. Headers too are kept only while it is current.
  std::optional<std::uint64_t> chunk_generation;
};

std::expected<VideoRange, MediaError> read_stored_video_range(const VideoReadContext& context,
                                                              const MediaId& id, std::uint64_t start,
                                                              std::optional<std::uint64_t> end);

// Reads one range of a video (the seam export and the media server use).
using VideoRangeReader = std::function<std::expected<VideoRange, MediaError>(const MediaId&, std::uint64_t,
                                                                             std::optional<std::uint64_t>)>;

}  // namespace tarnix
