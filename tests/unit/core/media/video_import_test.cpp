// Sealing a video file into the store, with the page's texts.
#include <gtest/gtest.h>

#include <fstream>

#include "core/media/video_import.hpp"
#include "core/media/video_range.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/core/media/media_test_support.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;
using namespace media_testing;

// A name is the part after the last slash, or "Video" when that is empty. Bytes that aren't valid
// UTF-8 become U+FFFD: E2 82 is a correct start of a longer sequence and gives one, while ED can't
// be followed by A0, so ED A0 80 gives one for each byte.
TEST(VideoImport, DisplayNames) {
  struct Row {
    std::string path;
    std::string name;
  };
  for (const Row& row : std::vector<Row>{
           {"/films/trip.mp4", "trip.mp4"},
           {"/films/", "Video"},
           {"/", "Video"},
           {"/films/caf\xC3\xA9.webm", "caf\xC3\xA9.webm"},
           {"/films/bad\xFF.mp4", "bad\xEF\xBF\xBD.mp4"},
           {"/films/cut\xE2\x82.mp4", "cut\xEF\xBF\xBD.mp4"},  // one U+FFFD for a cut sequence
           {"/films/sur\xED\xA0\x80.mp4", "sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.mp4"},  // no surrogates
           {"/films/long\xC0\xAF.mp4", "long\xEF\xBF\xBD\xEF\xBF\xBD.mp4"},                // overlong
       }) {
    EXPECT_EQ(media_display_name(row.path), row.name) << row.path;
  }
}

class VideoImportTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = open_media_store(root_.path() / "media", kVaultId).value(); }
  // Makes a file of the given size that starts with 'v'. The stream is closed by its own block
  // before the resize, so its buffered byte is on file first.
  fs::path file(std::string_view name, std::uint64_t size) {
    const fs::path path = root_.path() / name;
    { std::ofstream(path, std::ios::binary).put('v'); }
    // The added length reads as zeros and needn't be written out, which keeps files around the 2
    // GB limit quick to make.
    fs::resize_file(path, size);
    return path;
  }

  testing::TempDir root_;
  std::shared_ptr<MediaStore> store_;
  VaultKey vault_key_ = new_vault_key();
};

TEST_F(VideoImportTest, ChecksComeBeforeTheStore) {
  // The limit itself is still allowed; one byte more is refused.
  EXPECT_EQ(check_video_file(file("max.webm", kMaxMediaPlaintext)).value(), kMaxMediaPlaintext);
  EXPECT_EQ(check_video_file(file("over.webm", kMaxMediaPlaintext + 1)).error(),
            "Videos must be 2 GB or smaller.");
  EXPECT_EQ(check_video_file(root_.path() / "missing.webm").error(),
            "Could not read the video: No such file or directory");
}

TEST_F(VideoImportTest, ImportsAndReadsBack) {
  const fs::path path = file("holiday.mov", 3'000'000);
  std::vector<std::uint64_t> seen;
  const auto imported =
      import_video_file(*store_, vault_key_, path, "video/quicktime", 3'000'000, [&](std::uint64_t n) {
        seen.push_back(n);
        return true;
      });
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->name, "holiday.mov");
  EXPECT_EQ(imported->mime, "video/quicktime");
  EXPECT_EQ(imported->size, 3'000'000u);
  // Progress counts plaintext bytes and ends at the full size, whereas the index entry below holds
  // the larger size of the sealed file.
  EXPECT_EQ(seen.back(), 3'000'000u);
  EXPECT_EQ(store_->get_media_entry(imported->id)->size, media_file_size(3'000'000));
  EXPECT_EQ(store_->list_pending_uploads(), std::vector<MediaId>{imported->id});

  Guarded<MediaHeaderMap> headers;
  Guarded<ChunkCache> chunks;
  // No bucket and no read-ahead are given, so the bytes must come from the local file.
  const VideoReadContext context{store_, vault_key_, {}, &headers, &chunks, nullptr, false, {}};
  const auto range = read_stored_video_range(context, imported->id, 0, 0).value();
  EXPECT_EQ(range.bytes, SecureBytes{'v'});
  // The header map started empty, so this type and name were read back from the sealed file's
  // header and not remembered from the import.
  EXPECT_EQ(headers.lock()->at(imported->id)->meta, (MediaMeta{"video/quicktime", "holiday.mov"}));
}

TEST_F(VideoImportTest, FailureTexts) {
  const fs::path path = file("clip.webm", 2'500'000);
  // Returning false from the progress callback cancels the import.
  const auto cancelled = import_video_file(*store_, vault_key_, path, "video/webm", 2'500'000,
                                           [](std::uint64_t) { return false; });
  EXPECT_EQ(cancelled.error(), "Video import canceled.");
  const auto missing =
      import_video_file(*store_, vault_key_, root_.path() / "gone.webm", "video/webm", 1, {});
  EXPECT_EQ(missing.error(), "Could not encrypt the video: I/O error: No such file or directory");
  // The caller claims a size of 1, yet the import still refuses the file: the limit holds for the
  // file itself.
  const auto big =
      import_video_file(*store_, vault_key_, file("big.webm", kMaxMediaPlaintext + 1), "video/webm", 1, {});
  EXPECT_EQ(big.error(), "Videos must be 2 GB or smaller.");
  // None of the three failures may leave an entry behind, not even the import canceled after it
  // had begun.
  EXPECT_TRUE(store_->index_snapshot().entries.empty());
}

}  // namespace
}  // namespace tarnix
