// The single-request side of the upload against media objects in memory
// (multipart resume runs against a scripted HTTP peer in the integration tests).
#include <gtest/gtest.h>

#include "core/media/media_upload.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/core/media/media_test_support.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;
using namespace media_testing;

// Every test gets its own store in a fresh temp directory and an empty in-memory bucket. progress_
// collects the (done, total) pairs of all uploads in a test and isn't cleared between them, so a
// second upload that reports nothing leaves its size unchanged.
class MediaUploadTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = open_media_store(root_.path(), kVaultId).value(); }
  MediaId put(std::size_t length) {
    const MediaId id = new_media_id();
    GeneratedInput input(length);
    EXPECT_TRUE(store_->write_media_object(input, SecureBytes(32, 1), id, {"video/mp4", "a"}, {}));
    return id;
  }
  std::expected<void, CoreError> upload(const MediaId& id) {
    return upload_media_object(*store_, remote_, id, cancel_,
                               [this](std::uint64_t d, std::uint64_t t) { progress_.emplace_back(d, t); });
  }

  testing::TempDir root_;
  std::shared_ptr<MediaStore> store_;
  MemoryMediaObjects remote_;
  std::atomic<bool> cancel_{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

TEST_F(MediaUploadTest, SmallObjectIsOnePut) {
  const MediaId id = put(5000);
  const std::uint64_t size = media_file_size(5000);
  ASSERT_TRUE(upload(id));
  EXPECT_EQ(remote_.heads, 1);
  EXPECT_EQ(remote_.puts, 1);
  EXPECT_EQ(remote_.objects.at(id).size(), size);
  // One report covers the whole request, and both numbers count the sealed file's bytes, not the
  // 5000 bytes of plaintext.
  EXPECT_EQ(progress_, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{size, size}}));
  EXPECT_TRUE(store_->get_media_entry(id)->uploaded);
  // Marked uploaded: returns at once, without a HEAD and without progress.
  ASSERT_TRUE(upload(id));
  EXPECT_EQ(remote_.heads, 1);
  EXPECT_EQ(progress_.size(), 1u);
}

TEST_F(MediaUploadTest, ObjectAlreadyInTheBucket) {
  const MediaId id = put(100);
  const std::uint64_t size = media_file_size(100);
  // The bucket's copy is zeros of the right length, not the sealed file, so this passes only if a
  // matching size is enough to count as already uploaded.
  remote_.objects[id] = std::vector<std::uint8_t>(size);
  ASSERT_TRUE(upload(id));
  EXPECT_EQ(remote_.puts, 0);
  EXPECT_EQ(progress_, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{size, size}}));
  EXPECT_TRUE(store_->get_media_entry(id)->uploaded);

  const MediaId other = put(100);
  // One byte too many under the same id is a conflict: the object is not overwritten and the entry
  // stays not uploaded.
  remote_.objects[other] = std::vector<std::uint8_t>(size + 1);
  EXPECT_EQ(upload(other).error().kind, CoreErrorKind::SyncInvalidRevision);
  EXPECT_EQ(remote_.puts, 0);
  EXPECT_FALSE(store_->get_media_entry(other)->uploaded);
}

TEST_F(MediaUploadTest, MissingFileIsIoAndChangesNothing) {
  const MediaId id = put(100);
  // The file goes behind the store's back, so the index still lists it as local. Zero HEADs show
  // that the file is needed before the bucket is asked.
  fs::remove(store_->media_file_path(id));
  EXPECT_EQ(upload(id).error().kind, CoreErrorKind::Io);
  EXPECT_EQ(remote_.heads, 0);
  EXPECT_FALSE(store_->get_media_entry(id)->uploaded);
  EXPECT_TRUE(store_->get_media_entry(id)->local);
}

}  // namespace
}  // namespace tarnix
