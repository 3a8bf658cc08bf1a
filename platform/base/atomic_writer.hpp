#pragma once
// The atomic file write as a service: code above the platform layer writes
// whole files through this interface, never through a concrete system file.

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/errors.hpp"

namespace tarnix::platform {

class AtomicWriter {
 public:
  virtual ~AtomicWriter() = default;
  // Replaces the target so that a reader sees either the old or the new bytes
  // completely; with create_parent the missing folders are made first.
  virtual PlatformStatus write_file_atomically(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes, bool create_parent) = 0;
};

}  // namespace tarnix::platform
