// Video plaintext and keys must not stay behind in freed memory: sealing an
// object, reading ranges through the chunk cache, dropping the caches and
// exporting all release their buffers wiped. The test program watches every
// block freed through operator delete for a marker that only the plaintext
// (and the vault key) hold.
#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>

#include "core/media/chunk_buffers.hpp"
#include "core/media/video_export.hpp"
#include "core/media/video_range.hpp"
#include "tests/support/freed_memory_watch.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/core/media/media_test_support.hpp"

using tarnix::testing_support::unwiped_blocks;

namespace tarnix {
namespace {

using namespace media_testing;

constexpr std::string_view kMarker = "ZQ#MEDIA";

// The plaintext: the marker over and over, in a buffer that wipes itself.
SecureBytes marked_plaintext(std::size_t length) {
  SecureBytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(kMarker[i % kMarker.size()]);
  return bytes;
}

VaultKey marked_vault_key() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(kMarker[i % kMarker.size()]);
  return VaultKey(bytes);
}

// A range read of the vault's own files: no bucket, no read-ahead, whole chunks copied out.
VideoReadContext own_files_read_context(std::shared_ptr<MediaStore> store, const VaultKey& key,
                                        Guarded<MediaHeaderMap>* headers, Guarded<ChunkCache>* chunks) {
  return {std::move(store), key, {}, headers, chunks, nullptr, false, std::nullopt};
}

// Stores a video of `mebibytes` marked plaintext, reads the ranges from
// `starts` through a chunk cache, then releases every chunk in it.
void read_marked_video_and_release_chunks(std::size_t mebibytes,
                                          std::initializer_list<std::uint64_t> starts) {
  testing::TempDir root;
  auto store = open_media_store(root.path(), kVaultId).value();
  const VaultKey vault_key = marked_vault_key();
  const SecureBytes plaintext = marked_plaintext(mebibytes * 1'048'576);
  const MediaId id = new_media_id();
  {
    BytesInput input(plaintext, 1'048'576);
    const SecureBytes key = derive_media_key(vault_key, kVaultId, id);
    ASSERT_TRUE(store->write_media_object(input, key, id, {"video/mp4", "a.mp4"}, {}));
  }
  Guarded<MediaHeaderMap> headers;
  Guarded<ChunkCache> chunks;
  const VideoReadContext context = own_files_read_context(store, vault_key, &headers, &chunks);
  for (std::uint64_t start : starts) ASSERT_TRUE(read_stored_video_range(context, id, start, std::nullopt));
  *chunks.lock() = ChunkCache();  // every chunk released
}

TEST(MediaSecrets, SealingReadingAndExportLeaveNoPlaintext) {
  testing::TempDir root;
  auto store = open_media_store(root.path(), kVaultId).value();
  const VaultKey vault_key = marked_vault_key();
  const SecureBytes plaintext = marked_plaintext(3 * 1'048'576 + 777);
  const MediaId id = new_media_id();
  auto headers = std::make_unique<Guarded<MediaHeaderMap>>();
  auto chunks = std::make_unique<Guarded<ChunkCache>>();

  EXPECT_EQ(
      unwiped_blocks(kMarker,
                     [&] {
                       BytesInput input(plaintext, 200'000);
                       const SecureBytes key = derive_media_key(vault_key, kVaultId, id);
                       ASSERT_TRUE(store->write_media_object(input, key, id, {"video/mp4", "a.mp4"}, {}));
                     }),
      0);

  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             const auto context =
                                 own_files_read_context(store, vault_key, headers.get(), chunks.get());
                             for (std::uint64_t start : {0ull, 1'000'000ull, 3'000'000ull}) {
                               auto range = read_stored_video_range(context, id, start, std::nullopt);
                               ASSERT_TRUE(range);
                             }
                             // A failed read wipes its partial output too.
                             EXPECT_FALSE(read_stored_video_range(context, id, 1ull << 40, std::nullopt));
                             *chunks->lock() = ChunkCache();
                             *headers->lock() = {};
                             const VideoRangeReader reader = [&](const MediaId& m, std::uint64_t s,
                                                                 std::optional<std::uint64_t> e) {
                               return read_stored_video_range(context, m, s, e);
                             };
                             ASSERT_TRUE(export_video_to_path(reader, id, root.path() / "out.mp4"));
                             chunks.reset();
                             headers.reset();
                           }),
            0);
  EXPECT_EQ(std::filesystem::file_size(root.path() / "out.mp4"), plaintext.size());
}

// Chunk buffers that playback recycles come back zeroed over their whole
// allocation: released chunks are kept for reuse, never freed, so the watch
// on freed blocks above cannot see them.
TEST(MediaSecrets, RecycledChunkBuffersHoldNoPlaintext) {
  ASSERT_NO_FATAL_FAILURE(read_marked_video_and_release_chunks(6, {0, 2'000'000}));
  const std::size_t spares = spare_chunk_buffers();
  ASSERT_GE(spares, 6u);
  ASSERT_LE(spares, kSpareChunkBuffers);
  const std::string_view marker = kMarker;
  for (std::size_t i = 0; i < spares; ++i) {
    const SecureBytes spare = take_chunk_buffer(1'048'576);
    ASSERT_EQ(spare.capacity(), 1'048'576u);
    const std::string_view text(reinterpret_cast<const char*>(spare.data()), spare.size());
    EXPECT_EQ(text.find(marker.substr(0, 4)), std::string_view::npos) << "spare " << i;
  }
}

// Released chunks are wiped by a thread of their own, without waiting for a
// reader to take their buffers again.
TEST(MediaSecrets, ReleasedChunkBuffersAreWipedWithoutBeingTaken) {
  ASSERT_NO_FATAL_FAILURE(read_marked_video_and_release_chunks(5, {0}));
  // Waits for the wiping thread (no time limit: a thread that never wipes
  // fails the test by the test runner's timeout).
  while (unwiped_chunk_buffers() != 0) std::this_thread::yield();
  const std::size_t spares = spare_chunk_buffers();
  ASSERT_GE(spares, 4u);  // the four chunks of the range
  const std::string_view marker = kMarker;
  for (std::size_t i = 0; i < spares; ++i) {
    const SecureBytes spare = take_chunk_buffer(1'048'576);
    const std::string_view whole(reinterpret_cast<const char*>(spare.data()), spare.capacity());
    EXPECT_EQ(whole.find(marker.substr(0, 4)), std::string_view::npos) << "spare " << i;
  }
}

}  // namespace
}  // namespace tarnix
