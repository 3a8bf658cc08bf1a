#pragma once
// Bytes that lie in a secret buffer shared with others (a decrypted chunk of a
// video held by a cache): handed on and sent from there without a copy. The
// buffer wipes itself when its last holder lets go.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/util/secure.hpp"

namespace tarnix {

struct SecureSlice {
  std::shared_ptr<const SecureBytes> owner;
  std::span<const std::uint8_t> bytes;  // within *owner
};

using SecureSlices = std::vector<SecureSlice>;

// One slice over the whole of `bytes`, which it then owns; none when empty.
inline SecureSlices whole_secure_slices(SecureBytes bytes) {
  if (bytes.empty()) return {};
  auto owner = std::make_shared<const SecureBytes>(std::move(bytes));
  return {SecureSlice{owner, std::span<const std::uint8_t>(*owner)}};
}

inline std::size_t secure_slices_size(const SecureSlices& slices) {
  std::size_t size = 0;
  for (const auto& slice : slices) size += slice.bytes.size();
  return size;
}

}  // namespace tarnix
