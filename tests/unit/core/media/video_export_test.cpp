// Writing a video out as a plain file: only a complete video reaches the
// target, and every failure removes the partial file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/media/video_export.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

// ScriptedReader ignores the id it is handed, so one valid id serves all tests. Dereferencing the
// parse result relies on the text being 32 hex digits.
const MediaId kExportId = *parse_media_id("00112233445566778899aabbccddeeff");

// Reads in binary so that the bytes compare exactly. A file that can't be opened gives an empty
// string.
std::string read_exported_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Serves `content` in runs of `step` bytes; `script` may replace a run.
struct ScriptedReader {
  std::string content;
  std::size_t step = 4;
  // Asked before the content on each call: an empty answer lets the normal run through, and a
  // value or error takes its place.
  std::function<std::optional<std::expected<VideoRange, MediaError>>(std::uint64_t)> script = {};
  // The start of each request, scripted ones included, in the order they came.
  std::vector<std::uint64_t> starts = {};

  VideoRangeReader reader() {
    // The returned function holds a pointer to this object, so the ScriptedReader must outlive it.
    // The requested end is ignored; step alone limits a run.
    return [this](const MediaId&, std::uint64_t start,
                  std::optional<std::uint64_t>) -> std::expected<VideoRange, MediaError> {
      starts.push_back(start);
      if (script)
        if (auto scripted = script(start)) return std::move(*scripted);
      // A start at or past the end is an error, so an exporter that asks once more after the last
      // byte fails. Empty content is the exception: start 0 gives an empty run with total 0.
      if (start >= content.size() && !(content.empty() && start == 0))
        return std::unexpected(MediaError{MediaErrorKind::InvalidRange, {}});
      VideoRange range;
      // The last run may be shorter than step: ten bytes in steps of 4 come as 4, 4 and 2.
      const std::size_t n = std::min(step, content.size() - static_cast<std::size_t>(start));
      range.bytes.assign(content.begin() + static_cast<std::ptrdiff_t>(start),
                         content.begin() + static_cast<std::ptrdiff_t>(start + n));
      range.first = start;
      range.total = content.size();
      range.mime = "video/mp4";
      return range;
    };
  }
};

TEST(VideoExport, PartialAndDefaultNames) {
  // The last extension gives way to the partial suffix, so a.b.c becomes a.b plus the suffix. The
  // leading dot of .hidden doesn't start an extension, so that name is kept whole.
  EXPECT_EQ(media_export_partial_path("/films/trip.mp4"), fs::path("/films/trip.tarnix-export-partial"));
  EXPECT_EQ(media_export_partial_path("/films/trip"), fs::path("/films/trip.tarnix-export-partial"));
  EXPECT_EQ(media_export_partial_path("/films/.hidden"), fs::path("/films/.hidden.tarnix-export-partial"));
  EXPECT_EQ(media_export_partial_path("/films/a.b.c"), fs::path("/films/a.b.tarnix-export-partial"));
  EXPECT_EQ(media_export_default_name("holiday.mov"), "holiday.mov");
  // Backslashes separate folders as well as slashes do. A name with nothing after its last
  // separator falls back to Video.mp4.
  EXPECT_EQ(media_export_default_name("C:\\Films\\holiday.mov"), "holiday.mov");
  EXPECT_EQ(media_export_default_name("a/b/"), "Video.mp4");
  EXPECT_EQ(media_export_default_name(""), "Video.mp4");
}

TEST(VideoExport, WritesTheWholeVideoThroughThePartialFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "trip.mp4";
  std::ofstream(target) << "old";
  std::ofstream(dir.path() / "trip.tarnix-export-partial") << "stale partial, truncated and reused";
  ScriptedReader fake{"0123456789abcdefghij"};
  ASSERT_TRUE(export_video_to_path(fake.reader(), kExportId, target));
  EXPECT_EQ(read_exported_text(target), fake.content);
  EXPECT_FALSE(fs::exists(dir.path() / "trip.tarnix-export-partial"));
  // Twenty bytes in runs of 4 take five requests. The export stops when it has reached the total;
  // a sixth request at 20 would have been answered with InvalidRange.
  EXPECT_EQ(fake.starts, (std::vector<std::uint64_t>{0, 4, 8, 12, 16}));
  struct stat info {};
  ::stat(target.c_str(), &info);
  // The exported video is for its owner alone, whatever mode the old file at the target had.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ScriptedReader empty{""};
  ASSERT_TRUE(export_video_to_path(empty.reader(), kExportId, dir.path() / "empty.mp4"));
  EXPECT_EQ(read_exported_text(dir.path() / "empty.mp4"), "");
}

TEST(VideoExport, FailuresLeaveNoPartialFile) {
  using Scripted = std::optional<std::expected<VideoRange, MediaError>>;
  auto short_run = [](std::uint64_t start) -> Scripted {
    // The run claims position 8 of 20 but has no bytes. An exporter that just moved on by the
    // run's length would ask for 8 again without end, so an empty run before the total has to be
    // an error.
    if (start != 8) return std::nullopt;
    VideoRange run;
    run.first = 8;
    run.total = 20;
    return run;  // an empty run in the middle
  };
  auto range_error_midway = [](std::uint64_t start) -> Scripted {
    if (start != 12) return std::nullopt;
    return std::unexpected(MediaError{MediaErrorKind::InvalidRange, {}});
  };
  auto locked_midway = [](std::uint64_t start) -> Scripted {
    if (start != 4) return std::nullopt;
    return std::unexpected(MediaError{MediaErrorKind::Locked, {}});
  };
  auto range_error_first = [](std::uint64_t) -> Scripted {
    return std::unexpected(MediaError{MediaErrorKind::InvalidRange, {}});
  };
  struct Row {
    const char* what;
    std::function<Scripted(std::uint64_t)> script;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"empty run before the end", short_run, "Could not save the video: Invalid video range."},
      {"range error part way", range_error_midway, "Could not save the video: Invalid video range."},
      {"range error at once", range_error_first, "Could not save the video: Invalid video range."},
      {"vault locked part way", locked_midway, "Could not save the video: Unlock the vault to play videos."},
  };
  // Each row starts with an older file at the target. It must still read "old" after the failure,
  // because the export writes to the partial file and touches the target only when all the bytes
  // are there.
  for (const Row& row : rows) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "trip.mp4";
    std::ofstream(target) << "old";
    ScriptedReader fake{"0123456789abcdefghij", 4, row.script};
    const auto exported = export_video_to_path(fake.reader(), kExportId, target);
    ASSERT_FALSE(exported) << row.what;
    EXPECT_EQ(exported.error(), row.message) << row.what;
    EXPECT_EQ(read_exported_text(target), "old") << row.what;
    EXPECT_FALSE(fs::exists(dir.path() / "trip.tarnix-export-partial")) << row.what;
  }
}

TEST(VideoExport, AFailedFinalMoveRemovesThePlaintext) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "trip.mp4";
  // A file can't be renamed over a directory, so the export fails at its last step, when the
  // partial file already holds the whole decrypted video. That makes its removal matter most here.
  fs::create_directories(target / "inside");  // a directory in the way
  ScriptedReader fake{"0123456789"};
  const auto exported = export_video_to_path(fake.reader(), kExportId, target);
  ASSERT_FALSE(exported);
  EXPECT_TRUE(exported.error().starts_with("Could not save the video: ")) << exported.error();
  // The reason after the prefix comes from the system and may differ, so the test only asks that
  // there is one.
  EXPECT_GT(exported.error().size(), std::string_view("Could not save the video: ").size());
  EXPECT_FALSE(fs::exists(dir.path() / "trip.tarnix-export-partial"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));

  // A folder that does not exist: the partial file cannot be created.
  const auto nowhere = export_video_to_path(fake.reader(), kExportId, dir.path() / "no" / "x.mp4");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "Could not save the video: No such file or directory");
}

}  // namespace
}  // namespace tarnix
