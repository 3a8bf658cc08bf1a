#pragma once
// The 32 most recently used decrypted chunks of the videos being played, and
// the parsed headers of the videos read so far. The plaintext of a chunk is
// wiped when its last holder lets go of it. Callers keep both behind a lock.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/media/media_format.hpp"
#include "core/media/media_id.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

using SharedChunk = std::shared_ptr<const SecureBytes>;
using MediaHeaderMap = std::map<MediaId, std::shared_ptr<const MediaHeader>>;

struct ChunkKey {
  MediaId id;
  std::uint64_t index = 0;
  friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
};

struct ChunkKeyHash {
  std::size_t operator()(const ChunkKey& key) const noexcept;
};

class ChunkCache {
 public:
  static constexpr std::size_t kCapacity = 32;

  // A hit becomes the most recently used.
  SharedChunk get(const ChunkKey& key);
  // A present key gets the new chunk and keeps its place; a new key becomes
  // the most recent, and the least recent ones leave beyond 32.
  void insert(const ChunkKey& key, SharedChunk chunk);
  bool contains(const ChunkKey& key) const { return entries_.contains(key); }
  std::size_t size() const noexcept { return entries_.size(); }
  // Empties the cache; reads under way may still fill it.
  void clear();
  // Empties the cache and starts a new generation. A read puts chunks here
  // only while the generation it began in is current, so no read begun
  // before a reset fills the cache after it (see ChunkCacheRef).
  void reset();
  std::uint64_t generation() const noexcept { return generation_; }

 private:
  std::uint64_t generation_ = 0;
  std::list<ChunkKey> order_;  // least recent first
  std::unordered_map<ChunkKey, std::pair<SharedChunk, std::list<ChunkKey>::iterator>, ChunkKeyHash> entries_;
};

}  // namespace tarnix
