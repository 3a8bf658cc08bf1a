/*
 * Saves one desktop flag to preferences.json in a temporary folder made anew for each test, loads
 * it back, and shows that a file the loader cannot use counts as false. Tests either call the save
 * function or write raw text through the fixture, then compare the stored bytes or the loaded
 * flag.
 */
#include "desktop/records/prefs_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace tarnix::desktop {
namespace {

namespace fs = std::filesystem;

class PrefsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnix-prefs-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // folder's final path only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // load follows.
  void write(std::string_view text) { std::ofstream(dir_ / "preferences.json", std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(dir_ / "preferences.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(PrefsFile, SavedFlagIsWrittenCompactAndLoadsBack) {
  ASSERT_TRUE(save_desktop_prefs(true, dir_).has_value());
  EXPECT_EQ(read(), R"({"showVideoPreviews":true})");
  EXPECT_TRUE(load_desktop_prefs(dir_));
  ASSERT_TRUE(save_desktop_prefs(false, dir_).has_value());
  EXPECT_EQ(read(), R"({"showVideoPreviews":false})");
  EXPECT_FALSE(load_desktop_prefs(dir_));
}

TEST_F(PrefsFile, MissingUnreadableOrOversizedFilesGiveFalse) {
  EXPECT_FALSE(load_desktop_prefs(dir_));
  EXPECT_FALSE(load_desktop_prefs(dir_ / "no-such-folder"));
  write(R"({"showVideoPreviews":true} trailing)");
  EXPECT_FALSE(load_desktop_prefs(dir_));
  // The object plus kPrefsFileMaxBytes spaces is over the limit by the object's own length. The
  // 1024 newlines further down show that trailing whitespace alone is accepted.
  write(R"({"showVideoPreviews":true})" + std::string(kPrefsFileMaxBytes, ' '));
  EXPECT_FALSE(load_desktop_prefs(dir_));
  write(R"({"showVideoPreviews":true})" + std::string(1024, '\n'));
  EXPECT_TRUE(load_desktop_prefs(dir_));
  fs::remove(dir_ / "preferences.json");
  fs::create_directory(dir_ / "preferences.json");  // a folder in its place
  EXPECT_FALSE(load_desktop_prefs(dir_));
}

TEST_F(PrefsFile, SaveFailureGivesThePlatformErrorText) {
  write("x");
  auto saved = save_desktop_prefs(true, dir_ / "preferences.json");  // a file where the folder should be
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().empty());
}

}  // namespace
}  // namespace tarnix::desktop
