/*
 * Least-recently-used store made of a hash map for lookup and a list of keys for the order. Each
 * map entry holds its chunk and the iterator of its key in the list, so the two must change
 * together.
 */
#include "core/media/chunk_cache.hpp"

#include <cstring>
#include <functional>

namespace tarnix {

std::size_t ChunkKeyHash::operator()(const ChunkKey& key) const noexcept {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, key.id.bytes.data(), 8);
  std::memcpy(&b, key.id.bytes.data() + 8, 8);
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull) ^ (key.index * 0xC2B2AE3D27D4EB4Full));
}

SharedChunk ChunkCache::get(const ChunkKey& key) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  // Splicing relinks the node without invalidating iterators, so the one stored in the entry stays
  // right.
  order_.splice(order_.end(), order_, found->second.second);
  return found->second.first;
}

void ChunkCache::insert(const ChunkKey& key, SharedChunk chunk) {
  const auto found = entries_.find(key);
  if (found != entries_.end()) {
    found->second.first = std::move(chunk);
    return;
  }
  order_.push_back(key);
  entries_.emplace(key, std::make_pair(std::move(chunk), std::prev(order_.end())));
  while (entries_.size() > kCapacity) {
    // The map entry goes first, as the list's front supplies its key.
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

void ChunkCache::clear() {
  entries_.clear();
  order_.clear();
}

void ChunkCache::reset() {
  clear();
  ++generation_;
}

}  // namespace tarnix
