#include "core/media/chunk_buffers.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/media/media_format.hpp"

namespace tarnix {
namespace {

// Released buffers wait in `released` until the wiping thread has zeroed them
// (or a reader needs one first and zeroes it itself), then in `spares`.
struct SpareBuffers {
  std::mutex mutex;
  std::condition_variable released_one;
  std::vector<SecureBytes> spares;    // zeroed over their whole capacity
  std::vector<SecureBytes> released;  // still holding plaintext
  std::size_t wiping = 0;             // taken from `released` by the wiping thread
  bool wiper_started = false;

  SpareBuffers() {
    spares.reserve(kSpareChunkBuffers);
    released.reserve(kSpareChunkBuffers);
  }
  std::size_t kept() const { return spares.size() + released.size() + wiping; }

  // Whether the wiping thread runs (started now if need be); called locked.
  bool start_wiper() {
    if (wiper_started) return true;
    try {
      // Never joined: the thread waits for released buffers as long as the
      // program runs.
      std::thread([this] { wipe_released(); }).detach();
    } catch (const std::system_error&) {
      return false;  // no thread to be had: the releasing thread zeroes
    }
    wiper_started = true;
    return true;
  }

  // The wiping thread: zeroes released buffers one at a time, outside the
  // lock, so that readers only ever wait for the lock.
  void wipe_released() {
    std::unique_lock lock(mutex);
    for (;;) {
      released_one.wait(lock, [this] { return !released.empty(); });
      SecureBytes bytes = std::move(released.back());
      released.pop_back();
      ++wiping;
      lock.unlock();
      secure_zero(bytes.data(), bytes.capacity());
      lock.lock();
      --wiping;
      spares.push_back(std::move(bytes));  // capacity reserved: no allocation
    }
  }
};

// Never destroyed: chunks may be released during the program's exit, after
// the destruction of statics (and the wiping thread waits on it meanwhile).
SpareBuffers& spare_buffers() {
  static SpareBuffers* buffers = new SpareBuffers;
  return *buffers;
}

struct ReturnChunkBuffer {
  void operator()(SecureBytes* bytes) const noexcept {
    if (bytes->capacity() == kMediaChunkSize) {
      SpareBuffers& buffers = spare_buffers();
      std::unique_lock lock(buffers.mutex);
      if (buffers.kept() < kSpareChunkBuffers) {
        // Zeroed off the reader's path: releasing happens when a range read
        // puts new chunks in the cache. Capacity reserved: no allocation.
        if (buffers.start_wiper()) {
          buffers.released.push_back(std::move(*bytes));
          buffers.released_one.notify_one();
        } else {
          secure_zero(bytes->data(), bytes->capacity());
          buffers.spares.push_back(std::move(*bytes));
        }
        lock.unlock();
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
    std::vector<SecureBytes>& from = !buffers.spares.empty() ? buffers.spares : buffers.released;
    if (!from.empty()) {
      const bool zeroed = &from == &buffers.spares;
      SecureBytes bytes = std::move(from.back());
      from.pop_back();
      lock.unlock();
      // Not wiped yet: zeroed here, before it takes other plaintext.
      if (!zeroed) secure_zero(bytes.data(), bytes.capacity());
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
  return buffers.kept();
}

std::size_t unwiped_chunk_buffers() {
  SpareBuffers& buffers = spare_buffers();
  std::lock_guard lock(buffers.mutex);
  return buffers.released.size() + buffers.wiping;
}

}  // namespace tarnix
