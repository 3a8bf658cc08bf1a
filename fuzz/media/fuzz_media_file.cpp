// The media file readers on untrusted bytes. The input is read twice: as a
// stored object (header checks, then every chunk the bytes hold, one by one
// and as one run), and as the plaintext of a metadata block that is sealed
// with the same key, so the metadata reader is reached past the seal.
// The key is the one of the seed files (see tests/fixtures/media).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/media/media_format.hpp"
#include "core/util/crypto.hpp"

namespace {

using namespace tarnix;

const SecureBytes& fuzz_key() {
  static const SecureBytes key = [] {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return derive_media_key(VaultKey(bytes), *json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
                            *parse_media_id("00112233445566778899aabbccddeeff"));
  }();
  return key;
}
const MediaId kId = *parse_media_id("00112233445566778899aabbccddeeff");

class SpanSource final : public MediaByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<std::vector<std::uint8_t>, CoreError> read_media_range(std::uint64_t offset,
                                                                       std::uint64_t length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset)
      return std::unexpected(CoreError::io("end"));
    const auto part = bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return std::vector<std::uint8_t>(part.begin(), part.end());
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

void read_as_file(std::span<const std::uint8_t> bytes) {
  const auto header = read_media_header(bytes, fuzz_key(), kId);
  if (!header) return;
  if (header->chunk_size == 0 || header->plaintext_length > kMaxMediaPlaintext) std::abort();
  if (header->meta.mime.size() > 1022) std::abort();
  SpanSource source(bytes);
  std::uint64_t last_present = 0;
  bool any = false;
  for (std::uint64_t i = 0; i < header->chunk_count(); ++i) {
    const auto [offset, length] = media_chunk_span(*header, i);
    if (offset > bytes.size() || length > bytes.size() - offset) break;
    const auto chunk = open_media_chunk(*header, i, bytes.subspan(offset, length));
    if (chunk && chunk->size() != header->chunk_plaintext_size(i)) std::abort();
    last_present = i;
    any = true;
  }
  if (any) (void)read_media_chunks(*header, source, 0, last_present);
  (void)read_media_chunks(*header, source, 1, 0);
}

void read_as_metadata(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> file(kMediaHeaderSize, 0);
  const std::uint8_t prefix[8] = {'T', 'X', 'M', 'D', 1, 0, 0, 0};
  std::memcpy(file.data(), prefix, 8);
  std::copy(kId.bytes.begin(), kId.bytes.end(), file.begin() + 8);
  file[26] = 0x10;  // chunk size 1 MiB
  std::vector<std::uint8_t> block(kMediaMetaBlockSize, 0);
  if (!bytes.empty()) std::memcpy(block.data(), bytes.data(), std::min(bytes.size(), block.size()));
  std::vector<std::uint8_t> aad(file.begin(), file.begin() + 28);
  aad.insert(aad.end(), {'m', 'e', 't', 'a'});
  const std::array<std::uint8_t, 12> nonce = {0xFF, 0xFF, 0xFF, 0xFF};
  const auto sealed = crypto::aes256gcm_seal(fuzz_key(), nonce, aad, block);
  std::copy(sealed.begin(), sealed.end(), file.begin() + 36);
  const auto header = read_media_header(file, fuzz_key(), kId);
  if (header) {
    // What opens can be written again.
    const auto again = encode_media_meta_block(header->meta);
    if (!again) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  read_as_file(bytes);
  read_as_metadata(bytes);
  return 0;
}
