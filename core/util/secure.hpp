#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/large_bytes.hpp"

namespace tarnix {

// Overwrites memory in a way the optimiser may not remove.
void secure_zero(void* data, std::size_t size) noexcept;

// Zeroes a text over its whole room and gives the room back: assigning an
// empty text (or moving one in) would keep the room, and the next text put
// there would then be zeroed over it once more.
inline void wipe_and_release(std::string& text) noexcept {
  secure_zero(text.data(), text.capacity());
  std::string().swap(text);
}

// Constant-time comparison of two byte ranges of the same length; different
// lengths compare unequal (the length itself is not secret here).
bool secure_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// An allocator that zeroes every block, its whole capacity, before freeing it.
// Containers using it therefore never leave a copy behind when they grow.
// Large blocks (a whole payload's plaintext) are laid out as LargeAllocator's;
// zeroing the `n` elements zeroes all that was ever written.
template <class T>
struct ZeroingAllocator : LargeAllocator<T> {
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    LargeAllocator<T>::deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

// Keys, PINs, recovery material and decrypted payloads.
using SecureBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

inline SecureBytes secure_bytes(std::span<const std::uint8_t> bytes) {
  return SecureBytes(bytes.begin(), bytes.end());
}

// `size` bytes that are not zero-filled first, for a caller that overwrites
// every one of them at once (decryption straight into the buffer): a whole
// payload is then written once, not twice. The block is still zeroed whole
// when it is freed.
inline SecureBytes unfilled_secure_bytes(std::size_t size) {
  return SecureBytes(UnfilledIterator(0), UnfilledIterator(size));
}

// Text secrets. A wrapper rather than an alias because short strings live inside
// the string object itself (no allocation), so the destructor zeroes that too.
class SecureString {
 public:
  using Storage = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

  SecureString() = default;
  explicit SecureString(std::string_view text) : text_(text.data(), text.size()) {}
  SecureString(const SecureString&) = default;
  SecureString(SecureString&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecureString& operator=(const SecureString& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecureString& operator=(SecureString&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecureString() { wipe(); }

  std::string_view view() const noexcept { return {text_.data(), text_.size()}; }
  const char* data() const noexcept { return text_.data(); }
  std::size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }
  Storage& storage() noexcept { return text_; }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
  }
  void clear() noexcept { wipe(); }

  friend bool operator==(const SecureString& a, const SecureString& b) noexcept {
    return secure_equal(a.bytes(), b.bytes());
  }

 private:
  void wipe() noexcept {
    secure_zero(text_.data(), text_.capacity());
    text_.clear();
  }
  Storage text_;
};

}  // namespace tarnix
