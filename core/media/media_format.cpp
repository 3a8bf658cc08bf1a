/*
 * Seals one media object into its stored form and opens it again. On the writing side
 * MediaSealer::start seals the metadata, append collects plaintext and seals full chunks, finish
 * seals the rest, and the plaintext length is filled in afterwards. On the reading side
 * read_media_header yields a MediaHeader, whose prefix, key and sizes the chunk functions then
 * use. Both sides build nonces and associated data with the same helpers, so a change there makes
 * existing files unreadable.
 */
#include "core/media/media_format.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/json/record_reader.hpp"
#include "core/labels.hpp"
#include "core/util/aead_into.hpp"
#include "core/util/crypto.hpp"

namespace tarnix {
namespace {

constexpr std::uint8_t kMagic[4] = {'T', 'X', 'M', 'D'};
// Two of the block's 1024 bytes hold the length of the JSON.
constexpr std::size_t kMaxMetaJson = kMediaMetaBlockSize - 2;  // 1022

// Wrong sizes, ids, ranges and short reads get this kind; failed seals, failed opens and a key of
// the wrong length get Crypto instead.
CoreError damaged() {
  return CoreError(CoreErrorKind::SyncInvalidRevision);
}
CoreError crypto_failure() {
  return CoreError(CoreErrorKind::Crypto);
}

// Big-endian, filled from the last byte back: 258 is stored as six zero bytes, then 1, 2.
void put_u64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}
std::uint64_t get_u64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}
std::uint32_t get_u32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

// Chunk nonces start with four zero bytes and this one with four 0xFF bytes, so the metadata and a
// chunk never share a nonce under the same key.
std::array<std::uint8_t, 12> meta_nonce() {
  return {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
}
// The 28 prefix bytes leave room for a tag of at most four bytes.
std::array<std::uint8_t, 32> meta_aad(std::span<const std::uint8_t, kMediaPrefixSize> prefix) {
  std::array<std::uint8_t, 32> aad{};
  std::copy(prefix.begin(), prefix.end(), aad.begin());
  std::memcpy(aad.data() + kMediaPrefixSize, labels::kMediaMetaTag.data(), labels::kMediaMetaTag.size());
  return aad;
}
// The index fills bytes 4 to 11, so each chunk of an object has its own nonce, as AES-GCM requires
// under one key.
std::array<std::uint8_t, 12> chunk_nonce(std::uint64_t index) {
  std::array<std::uint8_t, 12> nonce{};
  put_u64(nonce.data() + 4, index);
  return nonce;
}
// 28 prefix bytes, 8 index bytes and 1 flag byte make 37. The flag makes a file cut off after a
// full chunk fail to open: its new final chunk was sealed with 0 but is opened with 1.
std::array<std::uint8_t, 37> chunk_aad(std::span<const std::uint8_t, kMediaPrefixSize> prefix,
                                       std::uint64_t index, bool last) {
  std::array<std::uint8_t, 37> aad{};
  std::copy(prefix.begin(), prefix.end(), aad.begin());
  put_u64(aad.data() + kMediaPrefixSize, index);
  aad[36] = last ? 1 : 0;
  return aad;
}

// The largest UTF-8 character boundary at or below `limit` in `text`.
std::size_t boundary_at_or_below(std::string_view text, std::size_t limit) {
  // A limit at or past the end keeps the whole text. In a three-byte text of "a" and a two-byte
  // character, limit 2 falls inside that character and the cut moves back to 1.
  std::size_t cut = std::min(limit, text.size());
  while (cut > 0 && cut < text.size() && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Zeroes the capacity, not just the size, because an earlier, longer value may have left bytes
// past the current end.
void wipe(std::string& text) {
  secure_zero(text.data(), text.capacity());
  text.clear();
}

// Layout: magic in 0 to 3, version in 4, zeros in 5 to 7, id in 8 to 23, and the big-endian chunk
// size in 24 to 27 (1 MiB is 00 10 00 00). read_media_header reads the same offsets.
std::array<std::uint8_t, kMediaPrefixSize> make_prefix(const MediaId& id) {
  std::array<std::uint8_t, kMediaPrefixSize> prefix{};
  std::memcpy(prefix.data(), kMagic, 4);
  prefix[4] = 1;
  std::copy(id.bytes.begin(), id.bytes.end(), prefix.begin() + 8);
  prefix[24] = static_cast<std::uint8_t>(kMediaChunkSize >> 24);
  prefix[25] = static_cast<std::uint8_t>(kMediaChunkSize >> 16);
  prefix[26] = static_cast<std::uint8_t>(kMediaChunkSize >> 8);
  prefix[27] = static_cast<std::uint8_t>(kMediaChunkSize);
  return prefix;
}

std::expected<MediaMeta, json::ReadError> read_meta_object(json::Node node) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("struct MediaMeta"));
  return read_media_meta(node);
}

}  // namespace

std::uint64_t media_file_size(std::uint64_t length, std::uint32_t chunk) {
  // An empty plaintext still has one chunk, which is only a tag: 1076 + 0 + 16 = 1092 bytes. One
  // byte more than 1 MiB needs two chunks: 1076 + 1048577 + 32 = 1049685.
  const std::uint64_t count = length == 0 ? 1 : (length + chunk - 1) / chunk;
  return kMediaHeaderSize + length + kMediaChunkTagSize * count;
}

// Nonces depend only on a chunk's position, so objects must not share a key; the id and the vault
// id in the derivation keep keys apart. For the same reason, different content needs a new id.
SecureBytes derive_media_key(const VaultKey& vault_key, const json::VaultId& vault_id, const MediaId& id) {
  std::string info(labels::kMediaKeyLabel);
  info += vault_id.to_lower();
  const std::span<const std::uint8_t> info_bytes(reinterpret_cast<const std::uint8_t*>(info.data()),
                                                 info.size());
  return crypto::hkdf_sha256(vault_key.bytes(), id.bytes, info_bytes, crypto::kAesKeySize);
}

std::expected<SecureBytes, CoreError> encode_media_meta_block(const MediaMeta& meta) {
  // Works on a copy that takes over only the MIME type and the name, so the caller's metadata is
  // not shortened.
  MediaMeta copy;
  copy.mime = meta.mime.substr(0, boundary_at_or_below(meta.mime, kMaxMediaMimeBytes));
  copy.name = meta.name;
  std::string text = encode_media_meta_json(copy);
  // Measures the JSON and not the name, because escaping can make a name longer. An ASCII name of
  // 20 bytes shrinks to 12, then 4, then nothing for as long as the text is too big.
  while (text.size() > kMaxMetaJson) {
    if (copy.name.size() > 8)
      copy.name.resize(boundary_at_or_below(copy.name, copy.name.size() - 8));
    else
      copy.name.clear();
    wipe(text);
    text = encode_media_meta_json(copy);
  }
  // The rest of the block stays zero, so the sealed size is the same for every name. A JSON of 300
  // bytes gets the length bytes 1 and 44.
  SecureBytes block(kMediaMetaBlockSize, 0);
  block[0] = static_cast<std::uint8_t>(text.size() >> 8);
  block[1] = static_cast<std::uint8_t>(text.size());
  std::memcpy(block.data() + 2, text.data(), text.size());
  wipe(text);
  wipe(copy.name);
  return block;
}

std::uint64_t MediaHeader::chunk_count() const {
  // Without this case the count would be 0 and `count - 1` in chunk_plaintext_size would wrap.
  if (plaintext_length == 0) return 1;
  return (plaintext_length + chunk_size - 1) / chunk_size;
}

std::uint64_t MediaHeader::chunk_plaintext_size(std::uint64_t i) const {
  const std::uint64_t count = chunk_count();
  if (i + 1 < count) return chunk_size;
  // The last chunk holds the remainder: 2500000 bytes in 1 MiB chunks give 3 chunks, the last with
  // 2500000 - 2097152 = 402848. An exact multiple gives a full last chunk. An index past the end
  // is not caught here, so callers check it first.
  return plaintext_length - (count - 1) * chunk_size;
}

std::expected<MediaHeader, CoreError> read_media_header(std::span<const std::uint8_t> bytes,
                                                        std::span<const std::uint8_t> media_key,
                                                        const MediaId& expected_id) {
  if (bytes.size() < kMediaHeaderSize) return std::unexpected(damaged());
  if (std::memcmp(bytes.data(), kMagic, 4) != 0) return std::unexpected(damaged());
  // Another version or a nonzero reserved byte is reported as an unsupported format, not as
  // damage.
  if (bytes[4] != 1 || bytes[5] != 0 || bytes[6] != 0 || bytes[7] != 0)
    return std::unexpected(CoreError(CoreErrorKind::UnsupportedVaultVersion));
  if (!std::equal(expected_id.bytes.begin(), expected_id.bytes.end(), bytes.begin() + 8))
    return std::unexpected(damaged());
  MediaHeader header;
  header.chunk_size = get_u32(bytes.data() + 24);
  header.plaintext_length = get_u64(bytes.data() + 28);
  // These numbers are used before anything is authenticated. A zero chunk size would divide by
  // zero in chunk_count, and the upper limits bound the memory for one chunk and keep offset sums
  // far from overflow.
  if (header.chunk_size == 0 || header.chunk_size > kMaxMediaChunkSize ||
      header.plaintext_length > kMaxMediaPlaintext)
    return std::unexpected(damaged());
  if (media_key.size() != crypto::kAesKeySize) return std::unexpected(crypto_failure());
  std::copy_n(bytes.begin(), kMediaPrefixSize, header.prefix.begin());

  const auto nonce = meta_nonce();
  // Covers the stored prefix, so a changed chunk size makes the open below fail. The length lies
  // outside the prefix because it is known only after sealing; a wrong one shows when the last
  // chunk is opened, through its size or its flag.
  const auto aad = meta_aad(header.prefix);
  auto block = crypto::aes256gcm_open(media_key, nonce, aad, bytes.subspan(36, kMediaSealedMetaSize));
  if (!block) return std::unexpected(crypto_failure());
  if (block->size() != kMediaMetaBlockSize) return std::unexpected(damaged());
  const std::size_t length = (std::size_t{(*block)[0]} << 8) | (*block)[1];
  // Keeps the JSON span inside the 1024-byte block.
  if (length > kMaxMetaJson) return std::unexpected(damaged());
  auto meta =
      json::read_json<MediaMeta>(std::span<const std::uint8_t>(block->data() + 2, length), read_meta_object);
  if (!meta) return std::unexpected(damaged());
  header.meta = std::move(*meta);
  header.key = secure_bytes(media_key);
  return header;
}

std::pair<std::uint64_t, std::uint64_t> media_chunk_span(const MediaHeader& header, std::uint64_t i) {
  // Every chunk before the last is full, so the offset needs no table: with 1 MiB chunks, chunk 2
  // starts at 1076 + 2 * 1048592 = 2098260.
  const std::uint64_t offset = kMediaHeaderSize + i * (std::uint64_t{header.chunk_size} + kMediaChunkTagSize);
  return {offset, header.chunk_plaintext_size(i) + kMediaChunkTagSize};
}

std::expected<SecureBytes, CoreError> open_media_chunk(const MediaHeader& header, std::uint64_t i,
                                                       std::span<const std::uint8_t> stored) {
  const std::uint64_t count = header.chunk_count();
  // Must come before chunk_plaintext_size, which expects an index in range.
  if (i >= count) return std::unexpected(damaged());
  if (stored.size() != header.chunk_plaintext_size(i) + kMediaChunkTagSize) return std::unexpected(damaged());
  const auto nonce = chunk_nonce(i);
  const auto aad = chunk_aad(header.prefix, i, i + 1 == count);
  auto plain = crypto::aes256gcm_open(header.key, nonce, aad, stored);
  if (!plain) return std::unexpected(crypto_failure());
  return std::move(*plain);
}

std::expected<void, CoreError> open_media_chunk_into(const MediaHeader& header, std::uint64_t i,
                                                     std::span<const std::uint8_t> stored,
                                                     std::span<std::uint8_t> out) {
  return open_media_chunk_into(header, i, stored, out, out.size(), {});
}

std::expected<void, CoreError> open_media_chunk_into(const MediaHeader& header, std::uint64_t i,
                                                     std::span<const std::uint8_t> stored,
                                                     std::span<std::uint8_t> out, std::size_t slice,
                                                     const crypto::OpenedSlice& opened) {
  const std::uint64_t count = header.chunk_count();
  // The order matters: once the stored size has matched, it is at least 16, so the subtraction for
  // `out` cannot wrap.
  if (i >= count || stored.size() != header.chunk_plaintext_size(i) + kMediaChunkTagSize ||
      out.size() != stored.size() - kMediaChunkTagSize) {
    // Decryption has not run yet, so the promise to leave `out` zeroed on a failure has to be kept
    // here.
    secure_zero(out.data(), out.size());
    return std::unexpected(damaged());
  }
  const auto nonce = chunk_nonce(i);
  const auto aad = chunk_aad(header.prefix, i, i + 1 == count);
  if (!crypto::aes256gcm_open_into(header.key, nonce, aad, stored, out, slice, opened))
    return std::unexpected(crypto_failure());
  return {};
}

std::expected<void, CoreError> MediaByteSource::read_media_range_into(std::uint64_t offset,
                                                                      std::span<std::uint8_t> out) {
  auto bytes = read_media_range(offset, out.size());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Checked before the copy, so a source that returns too much cannot write past `out`.
  if (bytes->size() != out.size()) return std::unexpected(damaged());
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return {};
}

std::expected<void, CoreError> MediaByteSource::read_media_range_pieces(
    std::uint64_t offset, std::span<std::uint8_t> out, std::span<const std::size_t> piece_ends,
    const PieceTake& take) {
  if (auto read = read_media_range_into(offset, out); !read) return read;
  for (std::size_t i = 0; i < piece_ends.size(); ++i) {
    // Each piece starts where the one before ended: ends 16 and 40 give bytes 0 to 15 and 16 to
    // 39. The ends must not decrease or pass out.size().
    const std::size_t from = i == 0 ? 0 : piece_ends[i - 1];
    if (auto taken = take(i, out.subspan(from, piece_ends[i] - from)); !taken) return taken;
  }
  return {};
}

std::expected<std::vector<SecureBytes>, CoreError> read_media_chunks(const MediaHeader& header,
                                                                     MediaByteSource& source,
                                                                     std::uint64_t first,
                                                                     std::uint64_t last) {
  // Also keeps the chunk count `last - first + 1` from wrapping.
  if (last < first || last >= header.chunk_count()) return std::unexpected(damaged());
  const std::uint64_t begin = media_chunk_span(header, first).first;
  const auto [last_offset, last_length] = media_chunk_span(header, last);
  // Stored chunks lie back to back, so one range from the start of `first` to the end of `last`
  // covers them with their tags.
  auto stored = source.read_media_range(begin, last_offset + last_length - begin);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<SecureBytes> chunks;
  chunks.reserve(static_cast<std::size_t>(last - first + 1));
  // Moves only past lengths already checked against the data, so `stored->size() - at` below
  // cannot wrap.
  std::size_t at = 0;
  for (std::uint64_t i = first; i <= last; ++i) {
    const std::size_t length = static_cast<std::size_t>(media_chunk_span(header, i).second);
    // A source that gave fewer bytes than asked leaves the rest unreadable.
    if (stored->size() - at < length) return std::unexpected(damaged());
    auto plain = open_media_chunk(header, i, std::span<const std::uint8_t>(stored->data() + at, length));
    if (!plain) return std::unexpected(std::move(plain.error()));  // `chunks` zero themselves
    chunks.push_back(std::move(*plain));
    at += length;
  }
  return chunks;
}

std::expected<MediaSealer, CoreError> MediaSealer::start(std::span<const std::uint8_t> media_key,
                                                         const MediaId& id, const MediaMeta& meta) {
  if (media_key.size() != crypto::kAesKeySize) return std::unexpected(crypto_failure());
  auto block = encode_media_meta_block(meta);
  if (!block) return std::unexpected(std::move(block.error()));
  MediaSealer sealer;
  sealer.key_ = secure_bytes(media_key);
  sealer.prefix_ = make_prefix(id);
  const auto nonce = meta_nonce();
  const auto aad = meta_aad(sealer.prefix_);
  auto sealed = crypto::try_aes256gcm_seal(sealer.key_, nonce, aad, *block);
  if (!sealed) return std::unexpected(crypto_failure());
  sealer.output_.reserve(kMediaHeaderSize);
  sealer.output_.insert(sealer.output_.end(), sealer.prefix_.begin(), sealer.prefix_.end());
  // The length is not known until the last append. With it the header is 28 + 8 + 1040 = 1076
  // bytes.
  sealer.output_.insert(sealer.output_.end(), 8, 0);
  sealer.output_.insert(sealer.output_.end(), sealed->begin(), sealed->end());
  // Reserved once, so collecting a chunk never moves plaintext to another allocation.
  sealer.buffer_.reserve(kMediaChunkSize);
  return sealer;
}

std::expected<void, CoreError> MediaSealer::append(std::span<const std::uint8_t> plaintext) {
  while (!plaintext.empty()) {
    // Sealing waits for further input because only then is the full chunk known not to be the
    // last. Appending 2 MiB at once seals the first chunk here and leaves the second, full, for
    // finish.
    if (buffer_.size() == kMediaChunkSize) {
      if (auto sealed = seal_chunk(false); !sealed) return sealed;
    }
    const std::size_t take = std::min(plaintext.size(), kMediaChunkSize - buffer_.size());
    buffer_.insert(buffer_.end(), plaintext.begin(), plaintext.begin() + static_cast<std::ptrdiff_t>(take));
    plaintext = plaintext.subspan(take);
    length_ += take;
  }
  return {};
}

// Call it once, after the last append: anything sealed later would follow a chunk already flagged
// as last. With no input it seals an empty chunk.
std::expected<void, CoreError> MediaSealer::finish() {
  return seal_chunk(true);
}

std::expected<void, CoreError> MediaSealer::seal_chunk(bool last) {
  const auto nonce = chunk_nonce(index_);
  const auto aad = chunk_aad(prefix_, index_, last);
  auto sealed = crypto::try_aes256gcm_seal(key_, nonce, aad, buffer_);
  if (!sealed) return std::unexpected(crypto_failure());
  output_.insert(output_.end(), sealed->begin(), sealed->end());
  // Zeroed before clear, which would only reset the size and leave the plaintext in memory.
  secure_zero(buffer_.data(), buffer_.size());
  buffer_.clear();
  // Moves on only after a successful seal, so the indexes in the output have no gaps.
  ++index_;
  return {};
}

std::array<std::uint8_t, 8> MediaSealer::length_field() const noexcept {
  std::array<std::uint8_t, 8> field{};
  put_u64(field.data(), length_);
  return field;
}

std::expected<std::vector<std::uint8_t>, CoreError> seal_media_bytes(
    std::span<const std::uint8_t> media_key, const MediaId& id, const MediaMeta& meta,
    std::span<const std::uint8_t> plaintext) {
  auto sealer = MediaSealer::start(media_key, id, meta);
  if (!sealer) return std::unexpected(std::move(sealer.error()));
  if (auto appended = sealer->append(plaintext); !appended) return std::unexpected(appended.error());
  if (auto finished = sealer->finish(); !finished) return std::unexpected(finished.error());
  std::vector<std::uint8_t> bytes = std::move(sealer->output());
  const auto field = sealer->length_field();
  // Replaces the eight zero bytes that start put there; without it a reader would take the object
  // as empty.
  std::copy(field.begin(), field.end(), bytes.begin() + kMediaPlaintextLengthOffset);
  return bytes;
}

}  // namespace tarnix
