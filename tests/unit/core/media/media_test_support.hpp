/*
 * Supplies repeatable bytes, ids, time and remote objects, so media tests need neither real videos
 * nor a network. The inputs are pulled by the code under test, and a read that returns 0 marks
 * their end. The clock's function shares its counter with the test, which can move time after a
 * store was opened. The in-memory object store logs its head, range and put calls for the test to
 * compare; its members are not locked.
 */
#pragma once
// Shared pieces of the media store tests: plaintext patterns, inputs and a
// fixed vault.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/media/media_format.hpp"
#include "core/media/media_store.hpp"
#include "core/s3/media_object_store.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarnix::media_testing {

// The parse result is dereferenced unchecked during static initialisation, so the literal must
// stay a valid id.
inline const json::VaultId kVaultId = *json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// i * 7 repeats every 256 bytes; i >> 20 adds one per MiB so that neighbouring 1 MiB chunks
// differ. With seed 3, byte 0 is 3, byte 1 is 10 and byte 1,048,576 is 4.
inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 3) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 20));
  return bytes;
}

// Only the low 8 bits of n are kept, so 1 and 257 give the same id. Within 0 to 255, ids differ
// just in their last byte.
inline MediaId id_of(int n) {
  MediaId id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  id.bytes[0] = 0xab;
  return id;
}

// Plaintext from memory in reads of at most `step` bytes.
class BytesInput final : public MediaInput {
 public:
  // Keeps a view, not a copy: the buffer must outlive the input. A step of 0 would look like the
  // end at once.
  explicit BytesInput(std::span<const std::uint8_t> bytes, std::size_t step = 1 << 20)
      : bytes_(bytes), step_(step) {}
  std::expected<std::size_t, CoreError> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min({out.size(), step_, bytes_.size()});
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(out.data(), bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t step_;
};

// `length` bytes of a pattern without holding them.
class GeneratedInput final : public MediaInput {
 public:
  explicit GeneratedInput(std::uint64_t length) : left_(length) {}
  std::expected<std::size_t, CoreError> read(std::span<std::uint8_t> out) override {
    // The minimum is taken in 64 bits, so a large length is not truncated before it is compared.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    std::memset(out.data(), 0x5a, n);
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
};

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1000);
  MediaWallClock function() const {
    // Copies the shared pointer, so the function sees later stores and stays valid after the
    // ManualClock is gone.
    return [n = now] { return n->load(); };
  }
};

// Media objects in memory, counting what is asked of them.
class MemoryMediaObjects final : public MediaObjectStore {
 public:
  // Mutable because the interface's methods are const, yet put has to store and the others have to
  // count.
  mutable std::map<MediaId, std::vector<std::uint8_t>> objects;
  mutable int heads = 0;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> gets;  // (first, length)
  mutable int puts = 0;
  // Fails range reads only, after they are logged; heads and puts still work.
  std::optional<CoreError> fail_get;

  std::expected<std::optional<std::uint64_t>, CoreError> head_media_object(const MediaId& id) const override {
    ++heads;
    const auto found = objects.find(id);
    // A missing object is a successful answer with no size, while get_media_range reports it as an
    // error.
    if (found == objects.end()) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(found->second.size());
  }
  std::expected<std::vector<std::uint8_t>, CoreError> get_media_range(const MediaId& id, std::uint64_t first,
                                                                      std::uint64_t length) const override {
    gets.emplace_back(first, length);
    if (fail_get) return std::unexpected(*fail_get);
    const auto found = objects.find(id);
    if (found == objects.end()) return std::unexpected(CoreError(CoreErrorKind::SyncUnavailable));
    const auto& bytes = found->second;
    // A range past the end is shortened: 10 bytes read from 8 with length 5 give 2 bytes.
    const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), first + length);
    // Also keeps the iterators below in order when first lies past the end.
    if (first >= end) return std::vector<std::uint8_t>();
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::expected<void, CoreError> put_media_object(const MediaId& id,
                                                  std::span<const std::uint8_t> bytes) const override {
    ++puts;
    // An id already present keeps its first bytes; the call still counts and succeeds.
    objects.try_emplace(id, bytes.begin(), bytes.end());
    return {};
  }
  // Multipart uploads are refused from this first step on; only abort succeeds, having nothing to
  // drop.
  std::expected<std::string, CoreError> create_media_upload(const MediaId&) const override {
    return std::unexpected(CoreError::other("not here"));
  }
  std::expected<std::string, CoreError> upload_media_part(const MediaId&, std::string_view, std::uint32_t,
                                                          std::span<const std::uint8_t>) const override {
    return std::unexpected(CoreError::other("not here"));
  }
  std::expected<std::optional<std::vector<UploadedPart>>, CoreError> list_media_upload_parts(
      const MediaId&, std::string_view) const override {
    return std::unexpected(CoreError::other("not here"));
  }
  std::expected<void, CoreError> complete_media_upload(const MediaId&, std::string_view,
                                                       std::span<const UploadedPart>) const override {
    return std::unexpected(CoreError::other("not here"));
  }
  std::expected<void, CoreError> abort_media_upload(const MediaId&, std::string_view) const override {
    return {};
  }
};

}  // namespace tarnix::media_testing
