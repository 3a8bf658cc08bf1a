#pragma once
// The ".tarnixmedia" file: a 1076-byte header (prefix, plaintext length and a
// sealed metadata block) followed by AES-256-GCM sealed chunks of 1 MiB, each
// tied to its place by its index and a last-chunk flag in its associated
// data. The per-object key is derived from the vault key and the object id.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/json/vault_id.hpp"
#include "core/media/media_id.hpp"
#include "core/media/media_index.hpp"
#include "core/media/piece_reads.hpp"
#include "core/util/aead_into.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix {

inline constexpr std::size_t kMediaPrefixSize = 28;
inline constexpr std::size_t kMediaMetaBlockSize = 1024;
inline constexpr std::size_t kMediaSealedMetaSize = kMediaMetaBlockSize + 16;
inline constexpr std::size_t kMediaHeaderSize = 36 + kMediaSealedMetaSize;  // 1076
inline constexpr std::uint32_t kMediaChunkSize = 1'048'576;                 // what writers use
inline constexpr std::uint32_t kMaxMediaChunkSize = 16'777'216;             // what readers accept
inline constexpr std::uint64_t kMaxMediaPlaintext = 2'147'483'648;          // 2 GiB
inline constexpr std::size_t kMediaChunkTagSize = 16;
inline constexpr std::size_t kMaxMediaMimeBytes = 100;
inline constexpr std::size_t kMediaPlaintextLengthOffset = 28;

static_assert(kMediaHeaderSize == 1076);

// The stored size of a plaintext of `length` bytes in chunks of `chunk` bytes.
std::uint64_t media_file_size(std::uint64_t length, std::uint32_t chunk = kMediaChunkSize);

// The 32-byte key of every seal in one object's file.
SecureBytes derive_media_key(const VaultKey& vault_key, const json::VaultId& vault_id, const MediaId& id);

// The 1024-byte metadata plaintext: a two-byte length and the JSON form, the
// MIME cut to 100 bytes and the name shortened (8 bytes a pass, at character
// boundaries) until the JSON fits in 1022 bytes.
std::expected<SecureBytes, CoreError> encode_media_meta_block(const MediaMeta& meta);

// The parsed, authenticated header of one object; read-only and shareable.
struct MediaHeader {
  std::array<std::uint8_t, kMediaPrefixSize> prefix{};
  std::uint32_t chunk_size = 0;
  std::uint64_t plaintext_length = 0;
  MediaMeta meta;
  SecureBytes key;  // the media key, 32 bytes

  std::uint64_t chunk_count() const;
  // Plaintext bytes in chunk i (i below chunk_count()).
  std::uint64_t chunk_plaintext_size(std::uint64_t i) const;
};

// Checks and opens the first 1076 bytes of a stored object.
std::expected<MediaHeader, CoreError> read_media_header(std::span<const std::uint8_t> bytes,
                                                        std::span<const std::uint8_t> media_key,
                                                        const MediaId& expected_id);

// (offset, stored length) of chunk i.
std::pair<std::uint64_t, std::uint64_t> media_chunk_span(const MediaHeader& header, std::uint64_t i);

// The plaintext of chunk i from its stored bytes.
std::expected<SecureBytes, CoreError> open_media_chunk(const MediaHeader& header, std::uint64_t i,
                                                       std::span<const std::uint8_t> stored);

// The same into `out`, which holds exactly chunk i's plaintext size; on a
// failure `out` is left zeroed.
std::expected<void, CoreError> open_media_chunk_into(const MediaHeader& header, std::uint64_t i,
                                                     std::span<const std::uint8_t> stored,
                                                     std::span<std::uint8_t> out);
// The same, handing each decrypted slice of `out` to `opened` at once (see
// crypto::aes256gcm_open_into); the slices are authentic only on success.
std::expected<void, CoreError> open_media_chunk_into(const MediaHeader& header, std::uint64_t i,
                                                     std::span<const std::uint8_t> stored,
                                                     std::span<std::uint8_t> out, std::size_t slice,
                                                     const crypto::OpenedSlice& opened);

// Reads byte ranges of one stored object (a local file or a bucket object).
class MediaByteSource {
 public:
  virtual ~MediaByteSource() = default;
  // Exactly `length` bytes from `offset`, or an error.
  virtual std::expected<std::vector<std::uint8_t>, CoreError> read_media_range(std::uint64_t offset,
                                                                               std::uint64_t length) = 0;
  // The same bytes into `out` (exactly out.size() of them); by default through
  // read_media_range.
  virtual std::expected<void, CoreError> read_media_range_into(std::uint64_t offset,
                                                               std::span<std::uint8_t> out);
  // The same bytes, taken as consecutive pieces that end at `piece_ends` (the
  // last at out.size()): take(i, bytes) runs for each piece in order once it
  // is read into `out`, where a source may put each piece at the start of
  // `out` in turn. The first failure ends the call, and a read error wins
  // over a take error. By default one read of the whole range, then the takes.
  virtual std::expected<void, CoreError> read_media_range_pieces(std::uint64_t offset,
                                                                 std::span<std::uint8_t> out,
                                                                 std::span<const std::size_t> piece_ends,
                                                                 const PieceTake& take);
};

// Chunks first..last with one read of the source; one buffer per chunk. On a
// failure no opened plaintext is left behind.
std::expected<std::vector<SecureBytes>, CoreError> read_media_chunks(const MediaHeader& header,
                                                                     MediaByteSource& source,
                                                                     std::uint64_t first, std::uint64_t last);

// Frames one object as it is written: the header first, then the chunks. A
// full chunk buffer is sealed only when more plaintext arrives, so the last
// chunk is always flagged, also for an empty input or a multiple of 1 MiB.
// Sealed bytes gather in `output()`; the caller writes and clears them.
class MediaSealer {
 public:
  // Seals the metadata block; the header goes to output() at once, with eight
  // zero bytes in place of the plaintext length.
  static std::expected<MediaSealer, CoreError> start(std::span<const std::uint8_t> media_key,
                                                     const MediaId& id, const MediaMeta& meta);
  MediaSealer(MediaSealer&&) noexcept = default;
  MediaSealer& operator=(MediaSealer&&) noexcept = default;
  ~MediaSealer() = default;

  std::expected<void, CoreError> append(std::span<const std::uint8_t> plaintext);
  // Seals the held bytes as the last chunk.
  std::expected<void, CoreError> finish();

  std::vector<std::uint8_t>& output() noexcept { return output_; }
  std::uint64_t plaintext_length() const noexcept { return length_; }
  // The eight bytes to store at kMediaPlaintextLengthOffset once finished.
  std::array<std::uint8_t, 8> length_field() const noexcept;

 private:
  MediaSealer() = default;
  std::expected<void, CoreError> seal_chunk(bool last);

  SecureBytes key_;
  std::array<std::uint8_t, kMediaPrefixSize> prefix_{};
  SecureBytes buffer_;  // the chunk being collected, capacity kMediaChunkSize
  std::uint64_t index_ = 0;
  std::uint64_t length_ = 0;
  std::vector<std::uint8_t> output_;
};

// A whole object in memory (tests, seeds and small objects).
std::expected<std::vector<std::uint8_t>, CoreError> seal_media_bytes(std::span<const std::uint8_t> media_key,
                                                                     const MediaId& id, const MediaMeta& meta,
                                                                     std::span<const std::uint8_t> plaintext);

}  // namespace tarnix
