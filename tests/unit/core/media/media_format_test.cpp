// The media file format: golden bytes from a second writer, sizes, the
// checks of the header and chunk readers, and the metadata block's cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/labels.hpp"
#include "core/media/media_format.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"

namespace tarnix {
namespace {

const json::VaultId kVaultId = *json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const MediaId kId = *parse_media_id("00112233445566778899aabbccddeeff");
const MediaMeta kMeta{"video/mp4", "Holiday \u2013 Beach.mp4"};

// Bytes 0, 1, ... 31. The golden fixtures depend on this key together with kVaultId, kId and
// kMeta, so changing one of them means new fixtures.
VaultKey fixed_vault_key() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return VaultKey(bytes);
}

SecureBytes fixed_media_key() {
  return derive_media_key(fixed_vault_key(), kVaultId, kId);
}

// Each byte is (i * 7 + 3) mod 256, starting 3, 10, 17. As 7 is odd, the pattern repeats only
// after 256 bytes, so shifted or dropped bytes show up in a comparison.
std::vector<std::uint8_t> byte_pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// A fixture that cannot be opened gives an empty vector and no error, so callers check the size
// before they compare contents.
std::vector<std::uint8_t> read_fixture(const char* name) {
  std::ifstream in(std::string(TARNIX_SOURCE_DIR) + "/tests/fixtures/media/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext, const MediaMeta& meta = kMeta) {
  return seal_media_bytes(fixed_media_key(), kId, meta, plaintext).value();
}

// Serves a file from memory and counts the reads, which lets a test prove that a bad request never
// reached the source and that a run of chunks took one read.
class VectorSource final : public MediaByteSource {
 public:
  explicit VectorSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::expected<std::vector<std::uint8_t>, CoreError> read_media_range(std::uint64_t offset,
                                                                       std::uint64_t length) override {
    // Counted before the range check, so a read that fails as too short is counted as well.
    ++reads;
    if (offset + length > bytes_.size()) return std::unexpected(CoreError::io("short"));
    return std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                     bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  int reads = 0;

 private:
  std::vector<std::uint8_t> bytes_;
};

// Opens every chunk of a file; the first error, or the plaintext.
std::expected<std::vector<std::uint8_t>, CoreError> open_all(const std::vector<std::uint8_t>& file) {
  // The header comes first because its length and chunk size decide how many chunks are asked for
  // and where they lie. Subtracting one from chunk_count() is sound because even an empty
  // plaintext has one chunk.
  auto header = read_media_header(file, fixed_media_key(), kId);
  if (!header) return std::unexpected(header.error());
  VectorSource source(file);
  auto chunks = read_media_chunks(*header, source, 0, header->chunk_count() - 1);
  if (!chunks) return std::unexpected(chunks.error());
  std::vector<std::uint8_t> out;
  for (const auto& chunk : *chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

TEST(MediaLabels, FixedTexts) {
  // These texts are part of the format: "meta" is the same four bytes that MetadataMustBeOneObject
  // appends to the additional data, and a changed tag would stop sealed metadata from opening.
  EXPECT_EQ(labels::kMediaKeyLabel, "tarnixleaf-media-v1:");
  EXPECT_EQ(labels::kMediaKeyLabel.size(), 20u);
  EXPECT_EQ(labels::kMediaMetaTag, "meta");
  EXPECT_EQ(labels::kMediaMetaTag.size(), 4u);
}

TEST(MediaFormat, GoldenFilesFromASecondWriter) {
  const auto small = read_fixture("golden-small.tarnixmedia");
  // 1076 bytes come before the chunks: 36 of plain header, the 1024-byte metadata block and its
  // 16-byte GCM tag. The single chunk adds its 3000 bytes and a tag of its own.
  ASSERT_EQ(small.size(), 1076u + 3000u + 16u);
  EXPECT_EQ(seal(byte_pattern(3000)), small);

  // 17 bytes over one chunk forces a second one. Only the SHA-256 of this file is kept as a
  // fixture, so a mismatch tells that bytes differ but not where.
  const auto large = seal(byte_pattern(1'048'576 + 17));
  std::ifstream digest_file(std::string(TARNIX_SOURCE_DIR) + "/tests/fixtures/media/golden-large.sha256");
  std::string digest;
  digest_file >> digest;
  EXPECT_EQ(to_hex(crypto::sha256(large)), digest);

  const auto opened = open_all(small);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, byte_pattern(3000));
  const auto header = read_media_header(small, fixed_media_key(), kId).value();
  EXPECT_EQ(header.meta, kMeta);
  EXPECT_EQ(header.chunk_size, kMediaChunkSize);
  EXPECT_EQ(header.plaintext_length, 3000u);
}

TEST(MediaFormat, SizesAndChunkCounts) {
  struct Row {
    std::size_t plaintext;
    std::size_t file;
    std::uint64_t chunks;
  };
  // File size is 1076 + plaintext + 16 per chunk: 1076 + 0 + 16 = 1,092, and 1076 + 1,048,577 + 2
  // * 16 = 1,049,685. A plaintext of exactly 1 MiB must not gain an empty second chunk.
  for (const Row row : {Row{0, 1'092, 1}, Row{1'048'576, 1'049'668, 1}, Row{1'048'577, 1'049'685, 2}}) {
    const auto file = seal(byte_pattern(row.plaintext));
    EXPECT_EQ(file.size(), row.file) << row.plaintext;
    EXPECT_EQ(media_file_size(row.plaintext), row.file);
    const auto header = read_media_header(file, fixed_media_key(), kId).value();
    EXPECT_EQ(header.chunk_count(), row.chunks);
    EXPECT_EQ(open_all(file).value(), byte_pattern(row.plaintext));
  }
  // The second chunk of 1 MiB + 1 holds one byte; an empty plaintext one empty chunk.
  const auto two = read_media_header(seal(byte_pattern(1'048'577)), fixed_media_key(), kId).value();
  EXPECT_EQ(two.chunk_plaintext_size(1), 1u);
  // The span is the offset in the file and the stored length: past the first chunk's 1,048,576 +
  // 16 bytes, then one byte of data and its 16-byte tag.
  EXPECT_EQ(media_chunk_span(two, 1), (std::pair<std::uint64_t, std::uint64_t>{1076 + 1'048'592, 17}));
  const auto empty = read_media_header(seal({}), fixed_media_key(), kId).value();
  EXPECT_EQ(empty.chunk_plaintext_size(0), 0u);
}

// Overwrites four bytes in place, highest byte first as the header stores its numbers: 16,777,217
// becomes 01 00 00 01. The caller makes sure that at + 4 lies within the file.
void put_u32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}
// The eight-byte form, used for the plaintext length at offset 28.
void put_u64(std::vector<std::uint8_t>& file, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
}

TEST(MediaFormat, HeaderTamperTable) {
  const auto good = seal(byte_pattern(2'100'000));  // three chunks
  struct Row {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    CoreErrorKind header_error;  // Other: the header opens
  };
  // The offsets follow the header: magic at 0, version at 4, reserved at 6, id at 8, chunk size at
  // 24, length at 28, metadata from 36 to 1075. A chunk size of 16 MiB is within the limit, so it
  // passes the range check and fails as Crypto instead, because the first 28 bytes are
  // authenticated along with the metadata.
  const std::vector<Row> rows = {
      {"short", [](auto& f) { f.resize(1075); }, CoreErrorKind::SyncInvalidRevision},
      {"magic", [](auto& f) { f[0] = 'X'; }, CoreErrorKind::SyncInvalidRevision},
      {"version", [](auto& f) { f[4] = 2; }, CoreErrorKind::UnsupportedVaultVersion},
      {"reserved", [](auto& f) { f[6] = 1; }, CoreErrorKind::UnsupportedVaultVersion},
      {"id", [](auto& f) { f[8] ^= 1; }, CoreErrorKind::SyncInvalidRevision},
      {"chunk size 0", [](auto& f) { put_u32(f, 24, 0); }, CoreErrorKind::SyncInvalidRevision},
      {"chunk size 16 MiB + 1", [](auto& f) { put_u32(f, 24, 16'777'217); },
       CoreErrorKind::SyncInvalidRevision},
      {"chunk size 16 MiB", [](auto& f) { put_u32(f, 24, 16'777'216); }, CoreErrorKind::Crypto},
      {"length 2 GiB + 1", [](auto& f) { put_u64(f, 28, 2'147'483'649); },
       CoreErrorKind::SyncInvalidRevision},
      {"metadata byte", [](auto& f) { f[500] ^= 0x80; }, CoreErrorKind::Crypto},
      {"metadata tag", [](auto& f) { f[1075] ^= 1; }, CoreErrorKind::Crypto},
  };
  for (const Row& row : rows) {
    // Each row changes a fresh copy, so that the error it gets comes from its own change alone.
    auto file = good;
    row.change(file);
    const auto header = read_media_header(file, fixed_media_key(), kId);
    ASSERT_FALSE(header) << row.what;
    EXPECT_EQ(header.error().kind, row.header_error) << row.what;
  }
  // A wrong key cannot open the metadata block.
  SecureBytes other = fixed_media_key();
  other[0] ^= 1;
  EXPECT_EQ(read_media_header(good, other, kId).error().kind, CoreErrorKind::Crypto);

  // The length lies outside every seal: 2 GiB opens, and only the chunks notice.
  auto longest = good;
  // At 1 MiB a chunk this length claims 2,048 chunks, while the file holds three. One byte more
  // was refused by the header reader in the table above.
  put_u64(longest, 28, 2'147'483'648);
  EXPECT_TRUE(read_media_header(longest, fixed_media_key(), kId));
  EXPECT_FALSE(open_all(longest));
}

TEST(MediaFormat, ChunkTamperTable) {
  const auto good = seal(byte_pattern(2'100'000));  // chunks of 1 MiB, 1 MiB and 2,848 bytes
  const auto header = read_media_header(good, fixed_media_key(), kId).value();
  ASSERT_EQ(header.chunk_count(), 3u);
  // Cuts out a chunk as stored, tag included. The spans come from the untouched header even when
  // the bytes come from another file.
  auto stored = [&](const std::vector<std::uint8_t>& file, std::uint64_t i) {
    const auto [offset, length] = media_chunk_span(header, i);
    return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                     file.begin() + static_cast<std::ptrdiff_t>(offset + length));
  };
  // Swapped chunks 0 and 1 (same length): each fails in the other's place.
  EXPECT_EQ(open_media_chunk(header, 0, stored(good, 1)).error().kind, CoreErrorKind::Crypto);
  EXPECT_EQ(open_media_chunk(header, 1, stored(good, 0)).error().kind, CoreErrorKind::Crypto);
  // The middle chunk presented as the last: a header claiming two chunks.
  auto cut = std::vector<std::uint8_t>(good.begin(), good.begin() + 1076 + 2 * 1'048'592);
  // Two full chunks need exactly this length, so sizes and counts agree with the cut file and
  // nothing but the chunk's own seal can reveal the missing end.
  put_u64(cut, 28, 2 * 1'048'576);
  const auto short_header = read_media_header(cut, fixed_media_key(), kId);
  ASSERT_TRUE(short_header);  // the length is outside the seal...
  EXPECT_TRUE(open_media_chunk(*short_header, 0, stored(good, 0)));
  EXPECT_EQ(open_media_chunk(*short_header, 1, stored(good, 1)).error().kind, CoreErrorKind::Crypto);
  EXPECT_EQ(open_all(cut).error().kind, CoreErrorKind::Crypto);  // ...but not the last-chunk flag
  // Wrong lengths and indexes.
  auto last = stored(good, 2);
  // A wrong length is refused before decryption, hence SyncInvalidRevision here and Crypto for the
  // altered byte of the right length below.
  EXPECT_EQ(open_media_chunk(header, 2, std::span(last).first(last.size() - 1)).error().kind,
            CoreErrorKind::SyncInvalidRevision);
  EXPECT_EQ(open_media_chunk(header, 3, last).error().kind, CoreErrorKind::SyncInvalidRevision);
  // Altered only now, since the two checks above need the intact chunk to show that length and
  // index are what they fail on.
  last[10] ^= 1;
  EXPECT_EQ(open_media_chunk(header, 2, last).error().kind, CoreErrorKind::Crypto);
  // A changed length in the header makes the chunk lengths disagree.
  auto longer = good;
  // The last chunk now ought to hold 2,100,001 - 2,097,152 = 2,849 bytes plus the tag, one more
  // than is stored.
  put_u64(longer, 28, 2'100'001);
  const auto longer_header = read_media_header(longer, fixed_media_key(), kId).value();
  EXPECT_EQ(open_media_chunk(longer_header, 2, stored(good, 2)).error().kind,
            CoreErrorKind::SyncInvalidRevision);
  EXPECT_FALSE(open_all(longer));  // the file is too short for the claimed chunks
  // Runs that are reversed or pass the end fail before any read.
  VectorSource source(good);
  // Both ends of a run are inclusive, so with three chunks the last valid index is 2 and a run
  // from 0 to 3 is one too long.
  EXPECT_EQ(read_media_chunks(header, source, 2, 1).error().kind, CoreErrorKind::SyncInvalidRevision);
  EXPECT_EQ(read_media_chunks(header, source, 0, 3).error().kind, CoreErrorKind::SyncInvalidRevision);
  EXPECT_EQ(source.reads, 0);
  // A run is one read of the source.
  const auto run = read_media_chunks(header, source, 1, 2).value();
  // The count is still exactly one because the two refused runs above never touched the source.
  EXPECT_EQ(source.reads, 1);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[1].size(), 2'100'000u - 2 * 1'048'576);
}

// Opening into the caller's buffer gives the same plaintext, and a failure
// leaves that buffer zeroed (GCM writes plaintext before the tag is checked).
TEST(MediaFormat, OpeningIntoABufferMatchesAndWipesOnFailure) {
  const auto good = seal(byte_pattern(2'100'000));
  const auto header = read_media_header(good, fixed_media_key(), kId).value();
  auto stored = [&](std::uint64_t i) {
    const auto [offset, length] = media_chunk_span(header, i);
    return std::vector<std::uint8_t>(good.begin() + static_cast<std::ptrdiff_t>(offset),
                                     good.begin() + static_cast<std::ptrdiff_t>(offset + length));
  };
  struct Case {
    const char* name;
    std::uint64_t index;
    std::vector<std::uint8_t> stored;
    std::size_t out_size;
    // Empty means that opening must succeed.
    std::optional<CoreErrorKind> error;
  };
  // The flip lands in the encrypted data and not in the tag, so decryption would yield a nearly
  // correct plaintext. That is the case where leftover output matters most.
  auto flipped = stored(2);
  flipped[10] ^= 1;
  const std::vector<Case> cases = {
      {"first", 0, stored(0), 1'048'576, std::nullopt},
      {"last", 2, stored(2), 2'848, std::nullopt},
      {"altered byte", 2, flipped, 2'848, CoreErrorKind::Crypto},
      {"in the other's place", 1, stored(0), 1'048'576, CoreErrorKind::Crypto},
      {"buffer too small", 2, stored(2), 2'847, CoreErrorKind::SyncInvalidRevision},
      {"index past the end", 3, stored(2), 2'848, CoreErrorKind::SyncInvalidRevision},
  };
  for (const Case& c : cases) {
    // Filled with 0xAA so that zeros found after a failure were written by the call and were not
    // there from the start.
    std::vector<std::uint8_t> out(c.out_size, 0xAA);
    const auto opened = open_media_chunk_into(header, c.index, c.stored, out);
    if (!c.error) {
      ASSERT_TRUE(opened) << c.name;
      // The two ways of opening are compared with each other; the plaintext itself is checked by
      // the tests that use open_all.
      const auto expected = open_media_chunk(header, c.index, c.stored).value();
      EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin(), expected.end())) << c.name;
    } else {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().kind, *c.error) << c.name;
      // Holds for a buffer of the wrong size and a bad index too, where the refusal comes before
      // decryption: the whole buffer is zeroed on those paths as well.
      EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<std::ptrdiff_t>(out.size())) << c.name;
    }
  }
}

TEST(MediaFormat, MetadataBlockCuts) {
  // The MIME keeps its first 100 bytes.
  const auto mime = encode_media_meta_block({std::string(150, 'm'), "n"}).value();
  ASSERT_EQ(mime.size(), 1024u);
  // The block starts with the JSON's length as two bytes, high byte first, and the JSON follows.
  // The rest of the 1024 bytes is padding, which leaves at most 1022 for the JSON.
  const std::size_t length = (std::size_t{mime[0]} << 8) | mime[1];
  const std::string json(mime.begin() + 2, mime.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  EXPECT_EQ(json, R"({"mime":")" + std::string(100, 'm') + R"(","name":"n"})");

  // A name of three-byte characters loses 8 bytes a pass, cut back to a
  // character boundary, so it never splits one.
  std::string name;
  for (int i = 0; i < 400; ++i) name += "\u20ac";  // 1,200 bytes
  const auto block = encode_media_meta_block({"video/mp4", name}).value();
  const std::size_t l = (std::size_t{block[0]} << 8) | block[1];
  EXPECT_LE(l, 1022u);
  const auto file = seal({}, {"video/mp4", name});
  const auto header = read_media_header(file, fixed_media_key(), kId).value();
  const std::string& kept = header.meta.name;
  EXPECT_EQ(kept.size() % 3, 0u);
  // A lower bound, so that cutting far more than needed fails as well.
  EXPECT_GT(kept.size(), 1022u - 40u);
  EXPECT_EQ(kept, name.substr(0, kept.size()));
  // Each pass takes at least 8 bytes: 1,200 -> 1,191 -> ... the first length that fits.
  std::size_t expected = 1200;
  while (expected + 30 > 1022) expected = (expected - 8) / 3 * 3;
  EXPECT_EQ(kept.size(), expected);
  // Control characters and quotes are escaped; other text stays UTF-8.
  const auto quoted = encode_media_meta_block({"video/webm", "a\"b\\c\n\u00e9"}).value();
  const std::size_t ql = (std::size_t{quoted[0]} << 8) | quoted[1];
  EXPECT_EQ(std::string(quoted.begin() + 2, quoted.begin() + 2 + static_cast<std::ptrdiff_t>(ql)),
            "{\"mime\":\"video/webm\",\"name\":\"a\\\"b\\\\c\\n\u00e9\"}");
}

TEST(MediaFormat, MetadataMustBeOneObject) {
  // Seal blocks of our own making with the real key and prefix.
  const SecureBytes key = fixed_media_key();
  const auto good = seal({});
  // Replaces the metadata of a valid file with a block sealed correctly around the given text, so
  // that the reader gets past decryption and judges the content. The length is passed separately
  // so that it can disagree with the text.
  auto with_block = [&](std::string json, std::size_t length_field) {
    std::vector<std::uint8_t> file = good;
    std::vector<std::uint8_t> block(1024, 0);
    block[0] = static_cast<std::uint8_t>(length_field >> 8);
    block[1] = static_cast<std::uint8_t>(length_field);
    std::memcpy(block.data() + 2, json.data(), std::min<std::size_t>(json.size(), 1022));
    // The additional data is the header up to and including the chunk size, then "meta". The
    // plaintext length at bytes 28 to 35 is left out, which is why the tamper tests can change it
    // and still open the header.
    std::vector<std::uint8_t> aad(file.begin(), file.begin() + 28);
    aad.insert(aad.end(), {'m', 'e', 't', 'a'});
    // Four 0xFF bytes, and the remaining eight are zero by aggregate initialization. It has to
    // match the nonce the reader uses for metadata, or each row would fail as Crypto.
    const std::array<std::uint8_t, 12> nonce = {0xFF, 0xFF, 0xFF, 0xFF};
    const auto sealed = crypto::aes256gcm_seal(key, nonce, aad, block);
    // Ciphertext and tag take 1,040 bytes, which fills 36 to 1075 exactly and leaves the chunk
    // behind it in place.
    std::copy(sealed.begin(), sealed.end(), file.begin() + 36);
    return read_media_header(file, key, kId);
  };
  struct Row {
    std::string json;
    bool ok;
  };
  // Key order, unknown members and trailing spaces are accepted. An array, a missing or repeated
  // member, a number for a string and text after the object are not.
  for (const Row& row :
       {Row{R"({"mime":"a","name":"b"})", true}, Row{R"({"name":"b","mime":"a","x":1})", true},
        Row{R"({"mime":"a","name":"b"}   )", true}, Row{R"(["a","b"])", false}, Row{R"({"mime":"a"})", false},
        Row{R"({"mime":"a","name":"b","name":"c"})", false}, Row{R"({"mime":1,"name":"b"})", false},
        Row{R"({"mime":"a","name":"b"}x)", false}}) {
    const auto header = with_block(row.json, row.json.size());
    EXPECT_EQ(header.has_value(), row.ok) << row.json;
    if (!row.ok) {
      // This kind, and not Crypto, shows that the block did decrypt and that its JSON was refused.
      EXPECT_EQ(header.error().kind, CoreErrorKind::SyncInvalidRevision) << row.json;
    }
  }
  // One more than the 1022 bytes that follow the length field, so a reader that believed it would
  // run past the block.
  EXPECT_EQ(with_block("{}", 1023).error().kind, CoreErrorKind::SyncInvalidRevision);
}

TEST(MediaFormat, KeyDerivationDependsOnEveryInput) {
  const SecureBytes base = fixed_media_key();
  ASSERT_EQ(base.size(), 32u);
  // Each line changes one of the three inputs, the media id, the vault id and then the vault key,
  // and keeps the other two, so an input that was ignored would give an equal key.
  EXPECT_NE(derive_media_key(fixed_vault_key(), kVaultId, *parse_media_id(std::string(32, 'a'))), base);
  EXPECT_NE(derive_media_key(fixed_vault_key(), *json::VaultId::parse(std::string(32, '1')), kId), base);
  EXPECT_NE(derive_media_key(new_vault_key(), kVaultId, kId), base);
}

}  // namespace
}  // namespace tarnix
