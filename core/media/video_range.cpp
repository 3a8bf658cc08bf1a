#include "core/media/video_range.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "core/media/chunk_buffers.hpp"
#include "core/media/media_sources.hpp"
#include "core/media/range_read_ahead.hpp"

namespace tarnix {
namespace {

bool means_absent(const CoreError& error) {
  return error.kind == CoreErrorKind::SyncUnavailable || error.kind == CoreErrorKind::S3BucketNotFound;
}

// Null when the chunk is not cached, or the cache was reset since the read
// began (the read then fails when it keeps what it opened).
SharedChunk cached(const ChunkCacheRef& chunks, const MediaId& id, std::uint64_t index) {
  auto locked = chunks.cache->lock();
  if (locked->generation() != chunks.generation) return nullptr;
  return locked->get({id, index});
}

// Puts a run opened from chunk `first` on in the cache; false, putting
// nothing, once the cache was reset since the read began.
bool keep_chunk_run(const ChunkCacheRef& chunks, const MediaId& id, std::uint64_t first,
                    std::vector<SharedChunk>& run) {
  auto locked = chunks.cache->lock();
  if (locked->generation() != chunks.generation) return false;
  for (std::uint64_t k = 0; k < run.size(); ++k) locked->insert({id, first + k}, std::move(run[k]));
  return true;
}

MediaError locked_error() {
  return MediaError{MediaErrorKind::Locked, {}};
}

// The stored bytes of one run fit here, kept per thread (they are ciphertext)
// so that steady playback reads into pages it already has.
constexpr std::size_t kRunScratchBytes = 5 * (kMediaChunkSize + kMediaChunkTagSize);

// Decrypted slices are this long: a slice is still in the processor's
// nearest caches when it is copied out.
constexpr std::size_t kOpenedSliceBytes = 65'536;

// Gets bytes [at, at + size) of chunk `index` as soon as they are decrypted
// (authentic only once the whole run has opened).
using OpenedChunkBytes =
    std::function<void(std::uint64_t index, std::size_t at, std::span<const std::uint8_t> bytes)>;

// Chunks first..last from one run of the source (read in pieces while they
// are opened, where the source can), each opened into a recycled buffer. On
// a failure no opened plaintext is left behind here; what `opened` made of
// the slices is the caller's to wipe.
std::expected<std::vector<SharedChunk>, CoreError> open_chunk_run(const MediaHeader& header,
                                                                  MediaByteSource& source,
                                                                  std::uint64_t first, std::uint64_t last,
                                                                  const OpenedChunkBytes& opened) {
  if (last < first || last >= header.chunk_count())
    return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
  const std::uint64_t begin = media_chunk_span(header, first).first;
  const auto [last_offset, last_length] = media_chunk_span(header, last);
  const std::uint64_t total = last_offset + last_length - begin;
  // Not filled first: the pieces are read into it, and it is kept for the
  // thread's next run.
  struct Scratch {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };
  thread_local Scratch scratch;
  Scratch own;
  Scratch& stored = total <= kRunScratchBytes ? scratch : own;
  if (stored.size < total) {
    const std::size_t size = std::max(kRunScratchBytes, static_cast<std::size_t>(total));
    stored = {std::make_unique_for_overwrite<std::uint8_t[]>(size), size};
  }
  const std::span<std::uint8_t> bytes(stored.bytes.get(), static_cast<std::size_t>(total));
  std::vector<std::size_t> ends;
  ends.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::uint64_t i = first; i <= last; ++i)
    ends.push_back(static_cast<std::size_t>(media_chunk_span(header, i).first +
                                            media_chunk_span(header, i).second - begin));
  std::vector<SharedChunk> chunks;
  chunks.reserve(ends.size());
  const auto open_one = [&](std::size_t k,
                            std::span<const std::uint8_t> piece) -> std::expected<void, CoreError> {
    if (piece.size() < kMediaChunkTagSize)
      return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
    SecureBytes plain = take_chunk_buffer(piece.size() - kMediaChunkTagSize);
    auto done = open_media_chunk_into(
        header, first + k, piece, plain, kOpenedSliceBytes,
        [&](std::size_t at, std::size_t size) { opened(first + k, at, std::span(plain).subspan(at, size)); });
    if (!done) return done;  // `plain` zeroes itself
    chunks.push_back(share_chunk_buffer(std::move(plain)));
    return {};
  };
  // Chunks opened before a failure zero themselves with `chunks`.
  if (auto read = source.read_media_range_pieces(begin, bytes, ends, open_one); !read)
    return std::unexpected(std::move(read.error()));
  return chunks;
}

}  // namespace

ChunkCacheRef::ChunkCacheRef(Guarded<ChunkCache>& cache)
    : cache(&cache), generation(cache.lock()->generation()) {}

std::expected<VideoRange, MediaError> read_video_chunks(const MediaHeader& header, MediaByteSource& source,
                                                        ChunkCacheRef chunks, const MediaId& id,
                                                        std::uint64_t start, std::optional<std::uint64_t> end,
                                                        bool in_slices) {
  const std::uint64_t total = header.plaintext_length;
  const std::uint64_t chunk = header.chunk_size;
  if (total == 0 ? start != 0 : start >= total)
    return std::unexpected(MediaError{MediaErrorKind::InvalidRange, {}});
  std::uint64_t last = total == 0 ? 0 : total - 1;
  if (end && *end < last) last = *end;
  last = std::min(last, start + (kMaxVideoRangeBytes - 1));
  const std::uint64_t first_chunk = start / chunk;
  const std::uint64_t final_chunk = last / chunk;

  VideoRange range;
  range.first = start;
  range.total = total;
  // An empty video has one empty chunk and no byte to give.
  const std::uint64_t wanted = total == 0 ? 0 : last - start + 1;
  // Every byte is written below, or the range fails and is wiped whole.
  if (!in_slices) range.bytes = unfilled_secure_bytes(static_cast<std::size_t>(wanted));
  std::uint64_t filled = 0;

  // The part of chunk j that lies in the range, as a slice of it.
  const auto slice = [&](std::uint64_t j, const SharedChunk& bytes) {
    if (total == 0) return;
    const std::uint64_t chunk_start = j * chunk;
    const std::uint64_t from = start > chunk_start ? start - chunk_start : 0;
    const std::uint64_t to = std::min<std::uint64_t>(last + 1 - chunk_start, bytes->size());
    if (to <= from) return;
    range.slices.push_back({bytes, std::span(*bytes).subspan(static_cast<std::size_t>(from),
                                                             static_cast<std::size_t>(to - from))});
    filled += to - from;
  };

  // Copies the part of bytes [at, at + size) of chunk j that lies in the range.
  const auto place = [&](std::uint64_t j, std::size_t at, std::span<const std::uint8_t> bytes) {
    if (total == 0 || in_slices) return;
    const std::uint64_t chunk_start = j * chunk;
    const std::uint64_t from = std::max<std::uint64_t>(start > chunk_start ? start - chunk_start : 0, at);
    const std::uint64_t to = std::min<std::uint64_t>(last + 1 - chunk_start, at + bytes.size());
    if (to <= from) return;
    std::memcpy(range.bytes.data() + (chunk_start + from - start), bytes.data() + (from - at),
                static_cast<std::size_t>(to - from));
    filled += to - from;
  };
  for (std::uint64_t j = first_chunk; j <= final_chunk; ++j) {
    if (const SharedChunk hit = cached(chunks, id, j)) {
      if (in_slices) {
        slice(j, hit);
      } else {
        place(j, 0, *hit);
      }
      continue;
    }
    std::uint64_t n = j;
    while (n < final_chunk) {
      if (cached(chunks, id, n + 1)) break;
      ++n;
    }
    auto run = open_chunk_run(header, source, j, n, place);
    if (!run) return std::unexpected(MediaError::io(run.error()));  // `range` wipes itself
    if (in_slices)
      for (std::uint64_t k = 0; k < run->size(); ++k) slice(j + k, (*run)[k]);
    // After a lock nothing opened before it is kept or given out.
    if (!keep_chunk_run(chunks, id, j, *run)) return std::unexpected(locked_error());
    j = n;
  }
  if (filled != wanted)  // authenticated chunks always fit; anything else is damage
    return std::unexpected(MediaError::io(CoreError(CoreErrorKind::SyncInvalidRevision)));
  range.mime = header.meta.mime;
  return range;
}

std::expected<void, MediaError> open_video_chunks(const MediaHeader& header, MediaByteSource& source,
                                                  ChunkCacheRef chunks, const MediaId& id,
                                                  std::uint64_t first_chunk, std::uint64_t last_chunk) {
  const auto ignore = [](std::uint64_t, std::size_t, std::span<const std::uint8_t>) {};
  last_chunk = std::min(last_chunk, header.chunk_count() - 1);
  for (std::uint64_t j = first_chunk; j <= last_chunk; ++j) {
    if (cached(chunks, id, j)) continue;
    std::uint64_t n = j;
    while (n < last_chunk && !cached(chunks, id, n + 1)) ++n;
    auto run = open_chunk_run(header, source, j, n, ignore);
    if (!run) return std::unexpected(MediaError::io(run.error()));
    if (!keep_chunk_run(chunks, id, j, *run)) return std::unexpected(locked_error());
    j = n;
  }
  return {};
}

namespace {

// The chunks a read of [start, end] (at most 4 MiB) touches.
std::pair<std::uint64_t, std::uint64_t> range_chunks(const MediaHeader& header, std::uint64_t start,
                                                     std::optional<std::uint64_t> end) {
  const std::uint64_t total = header.plaintext_length;
  std::uint64_t last = total == 0 ? 0 : total - 1;
  if (end && *end < last) last = *end;
  last = std::min(last, start + (kMaxVideoRangeBytes - 1));
  return {start / header.chunk_size, std::max(start, last) / header.chunk_size};
}

}  // namespace

std::expected<VideoRange, MediaError> read_stored_video_range(const VideoReadContext& context,
                                                              const MediaId& id, std::uint64_t start,
                                                              std::optional<std::uint64_t> end) {
  const ChunkCacheRef chunks = context.chunk_generation
                                   ? ChunkCacheRef(*context.chunks, *context.chunk_generation)
                                   : ChunkCacheRef(*context.chunks);
  std::unique_ptr<MediaByteSource> source;
  bool local = false;
  if (auto file = context.store->open_kept_media_file(id)) {
    source = std::make_unique<LocalMediaSource>(std::move(*file));
    local = true;
  } else {
    auto remote = context.open_remote ? context.open_remote() : nullptr;
    if (!remote) return std::unexpected(MediaError{MediaErrorKind::NotOnDevice, {}});
    source = std::make_unique<BucketMediaSource>(std::move(remote), id);
  }

  std::shared_ptr<const MediaHeader> header;
  {
    auto headers = context.headers->lock();
    if (const auto found = headers->find(id); found != headers->end()) header = found->second;
  }
  if (!header) {
    SecureBytes key = derive_media_key(context.vault_key, context.store->vault_id(), id);
    auto bytes = source->read_media_range(0, kMediaHeaderSize);
    std::expected<MediaHeader, CoreError> parsed =
        bytes ? read_media_header(*bytes, key, id) : std::unexpected(std::move(bytes.error()));
    secure_zero(key.data(), key.size());
    if (!parsed) {
      if (means_absent(parsed.error())) return std::unexpected(MediaError{MediaErrorKind::NotOnDevice, {}});
      return std::unexpected(MediaError::io(parsed.error()));
    }
    header = std::make_shared<const MediaHeader>(std::move(*parsed));
    // A header holds its video's key: kept only while the read's cache is
    // current, under the cache's lock, which a reset takes before it empties
    // the headers.
    auto cache = chunks.cache->lock();
    if (cache->generation() != chunks.generation) return std::unexpected(locked_error());
    context.headers->lock()->insert_or_assign(id, header);
  }

  if (context.read_ahead) {
    const auto [first, last] = range_chunks(*header, start, end);
    context.read_ahead->wait_for(id, first, last);
  }
  auto range = read_video_chunks(*header, *source, chunks, id, start, end, context.in_slices);
  if (!range) return range;
  context.store->touch_media_entry(id);
  const std::uint64_t next =
      range->first + (context.in_slices ? secure_slices_size(range->slices) : range->bytes.size());
  if (context.read_ahead && local && !end && next < range->total) {
    // Two ranges ahead: the thread keeps opening while the player takes one.
    const std::uint64_t first = range_chunks(*header, next, std::nullopt).first;
    const std::uint64_t further = std::min(next + kMaxVideoRangeBytes, range->total - 1);
    const std::uint64_t last = range_chunks(*header, further, std::nullopt).second;
    context.read_ahead->start({context.store, header, context.chunks, chunks.generation, id, first, last});
  }
  return range;
}

}  // namespace tarnix
