/*
 * Tests saving and loading the one desktop preference, the showVideoPreviews flag kept in
 * preferences.json. The PrefsStore tests work on real files in a temporary folder through the
 * system's atomic writer, and show that loading falls back to false while saving reports an error
 * text. The last test swaps in a RecordingWriter to see exactly what is passed to the writer and
 * how its failure comes back.
 */
#include "desktop/prefs/prefs_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/linux/atomic_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarnix::desktop {
namespace {

namespace fs = std::filesystem;

class PrefsStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next load.
  void write(std::string_view text) { std::ofstream(dir_ / "preferences.json", std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(dir_ / "preferences.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  testing::TempDir temp_;
  // Refers to the path inside temp_, so it must stay declared after it.
  const fs::path& dir_ = temp_.path();
  platform::SystemAtomicWriter writer_;
};

TEST_F(PrefsStore, SavedFlagIsWrittenCompactAndLoadsBack) {
  ASSERT_TRUE(save_desktop_prefs(true, dir_, writer_).has_value());
  EXPECT_EQ(read(), R"({"showVideoPreviews":true})");
  EXPECT_TRUE(load_desktop_prefs(dir_));
  ASSERT_TRUE(save_desktop_prefs(false, dir_, writer_).has_value());
  EXPECT_EQ(read(), R"({"showVideoPreviews":false})");
  EXPECT_FALSE(load_desktop_prefs(dir_));
}

TEST_F(PrefsStore, MissingUnreadableOrOversizedFilesGiveFalse) {
  EXPECT_FALSE(load_desktop_prefs(dir_));
  EXPECT_FALSE(load_desktop_prefs(dir_ / "no-such-folder"));
  write(R"({"showVideoPreviews":true} trailing)");
  EXPECT_FALSE(load_desktop_prefs(dir_));
  // Still valid JSON, as only spaces follow, so the size alone makes it fail: the 26 bytes of the
  // object come on top of the full limit.
  write(R"({"showVideoPreviews":true})" + std::string(kPrefsFileMaxBytes, ' '));
  EXPECT_FALSE(load_desktop_prefs(dir_));
  // The counterpart: 26 + 1024 = 1050 bytes is within the limit, and trailing white space does no
  // harm.
  write(R"({"showVideoPreviews":true})" + std::string(1024, '\n'));
  EXPECT_TRUE(load_desktop_prefs(dir_));
  fs::remove(dir_ / "preferences.json");
  fs::create_directory(dir_ / "preferences.json");  // a folder in its place
  EXPECT_FALSE(load_desktop_prefs(dir_));
}

TEST_F(PrefsStore, SaveFailureGivesThePlatformErrorText) {
  write("x");
  auto saved =
      save_desktop_prefs(true, dir_ / "preferences.json", writer_);  // a file where the folder should be
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().empty());
}

// Saving does not make the data folder; it has to exist beforehand.
TEST_F(PrefsStore, SaveIntoAMissingDataFolderFailsAndCreatesNothing) {
  const fs::path missing = dir_ / "gone";
  auto saved = save_desktop_prefs(true, missing, writer_);
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_FALSE(fs::exists(missing));
}

// The store writes only through the writer it is given.
class RecordingWriter final : public platform::AtomicWriter {
 public:
  platform::PlatformStatus write_file_atomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                                                 bool create_parent) override {
    // The arguments are recorded before the failure is decided, so they can be examined either
    // way.
    target_ = target;
    text_.assign(bytes.begin(), bytes.end());
    create_parent_ = create_parent;
    if (fail_) return std::unexpected(platform::PlatformError::message("disk full"));
    return {};
  }
  fs::path target_;
  std::string text_;
  bool create_parent_ = false;
  bool fail_ = false;
};

TEST(PrefsStoreWriter, WritesTheFileThroughTheGivenWriter) {
  RecordingWriter writer;
  ASSERT_TRUE(save_desktop_prefs(true, "/data", writer).has_value());
  EXPECT_EQ(writer.target_, fs::path("/data/preferences.json"));
  EXPECT_EQ(writer.text_, R"({"showVideoPreviews":true})");
  EXPECT_FALSE(writer.create_parent_);
  writer.fail_ = true;
  auto saved = save_desktop_prefs(false, "/data", writer);
  ASSERT_FALSE(saved.has_value());
  // The store passes the writer's error on as its display text, with nothing added.
  EXPECT_EQ(saved.error(), platform::display_platform_error(platform::PlatformError::message("disk full")));
}

}  // namespace
}  // namespace tarnix::desktop
