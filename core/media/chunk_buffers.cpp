#include "core/media/chunk_buffers.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "core/media/media_format.hpp"

namespace tarnix {
namespace {

struct SpareBuffers {
  std::mutex mutex;
  std::vector<SecureBytes> spares;
  SpareBuffers() { spares.reserve(kSpareChunkBuffers); }
};

// Never destroyed: chunks may be released during the program's exit, after
// the destruction of statics.
SpareBuffers& spare_buffers() {
  static SpareBuffers* buffers = new SpareBuffers;
  return *buffers;
}

struct ReturnChunkBuffer {
  void operator()(SecureBytes* bytes) const noexcept {
    if (bytes->capacity() == kMediaChunkSize) {
      secure_zero(bytes->data(), bytes->capacity());
      SpareBuffers& buffers = spare_buffers();
      std::lock_guard lock(buffers.mutex);
      if (buffers.spares.size() < kSpareChunkBuffers) {
        buffers.spares.push_back(std::move(*bytes));  // capacity reserved: no allocation
        delete bytes;
        return;
      }
    }
    delete bytes;  // the allocator zeroes the block
  }
};

}  // namespace

SecureBytes take_chunk_buffer(std::size_t size) {
  if (size <= kMediaChunkSize) {
    SpareBuffers& buffers = spare_buffers();
    std::unique_lock lock(buffers.mutex);
    if (!buffers.spares.empty()) {
      SecureBytes bytes = std::move(buffers.spares.back());
      buffers.spares.pop_back();
      lock.unlock();
      bytes.resize(size);  // zeroed already; growing adds zeros
      return bytes;
    }
  }
  SecureBytes bytes;
  // Whole chunk-size blocks, so that each one can be recycled for any chunk.
  if (size <= kMediaChunkSize) bytes.reserve(kMediaChunkSize);
  bytes.resize(size);
  return bytes;
}

SharedChunk share_chunk_buffer(SecureBytes bytes) {
  return SharedChunk(new SecureBytes(std::move(bytes)), ReturnChunkBuffer{});
}

std::size_t spare_chunk_buffers() {
  SpareBuffers& buffers = spare_buffers();
  std::lock_guard lock(buffers.mutex);
  return buffers.spares.size();
}

}  // namespace tarnix
