/*
 * Exercises, on real files in temporary folders, a write that replaces its target, a write and a
 * rename that refuse a taken name, and a swap of two files. A write fills a temporary file beside
 * the target and then renames it into place. AtomicFileSeams lets a test replace a single step,
 * such as the rename, the pause or the random number, while the rest stays the system's, so
 * failures and retries are exact and take no real time. Several tests finish by listing the
 * folder, because a leftover temporary file counts as a failure too.
 */
#include "platform/linux/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/base/paths.hpp"
#include "tests/support/scoped_umask.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/platform/linux/file_helpers.hpp"

namespace tarnix::platform {
namespace {
namespace fs = std::filesystem;
using tarnix::testing::bytes_of;
using tarnix::testing::read_file;
using tarnix::testing::write_plain;
using tarnix::testing::mode_of;
using tarnix::testing::ScopedUmask;
using tarnix::testing::TempDir;

// Sorted because directory_iterator promises no order. Names with a leading dot are included, so a
// forgotten temporary file shows up.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Seams over the real rename whose first `failures` attempts fail with `error`,
// recording every attempt and every pause.
struct FlakyRename {
  // The default EBUSY is an error the writer retries. With no failures the object merely records
  // what passes through.
  explicit FlakyRename(int failures = 0, std::error_code error = {EBUSY, std::generic_category()})
      : failures(failures), error(error) {}
  int failures;
  std::error_code error;
  int attempts = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<fs::path> sources;

  // The lambdas hold a pointer to this object, so it must stay in place for as long as the
  // returned seams are used.
  AtomicFileSeams seams() {
    AtomicFileSeams s = system_atomic_file_seams();
    s.rename = [this](const fs::path& from, const fs::path& to) {
      ++attempts;
      sources.push_back(from);
      // The attempt is counted first, so with failures = 3 attempts 1 to 3 fail and the fourth
      // reaches the real rename.
      if (attempts <= failures) return error;
      return system_atomic_file_seams().rename(from, to);
    };
    // Records the pause without waiting, which keeps the retry tests instant.
    s.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    return s;
  }
};

TEST(AtomicFileTest, WritesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  const fs::path target = vault_file_path(dir.path());
  ASSERT_TRUE(write_file_atomically(target, bytes_of("first"), false));
  ASSERT_TRUE(write_file_atomically(target, bytes_of("second version"), false));
  EXPECT_EQ(read_file(target), "second version");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notebook.tarnixvault"});
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFileTest, EmptyContentGivesAnEmptyFile) {
  TempDir dir;
  const fs::path target = dir.path() / "preferences.json";
  write_plain(target, "old");
  // Empty content still counts as a write: the old three bytes have to go.
  ASSERT_TRUE(write_file_atomically(target, {}, false));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(AtomicFileTest, MissingFolderNeedsCreateParent) {
  TempDir dir;
  // Two levels are missing, so the call that passes true must create the whole chain.
  const fs::path target = dir.path() / "a" / "b" / "sync-settings.json";
  auto refused = write_file_atomically(target, bytes_of("{}"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), PlatformError::Kind::Io);
  EXPECT_EQ(display_platform_error(refused.error()), "No such file or directory");
  ASSERT_TRUE(write_file_atomically(target, bytes_of("{}"), true));
  EXPECT_EQ(read_file(target), "{}");
}

// Other local users see nothing of the data folder, whatever the umask.
TEST(AtomicFileTest, NewFoldersAre0700AndFiles0600WhateverTheUmask) {
  // 0277 is the hard case: a folder asked for as 0700 would come out as 0700 & ~0277 = 0500, in
  // which no file can be created, and a 0600 file as 0400. The exact modes therefore cannot be
  // left to the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const fs::path data = dir.path() / "share" / "Tarnixleaf Data";
    {
      // The umask belongs to the whole process, so the block limits the changed one to these two
      // writes.
      ScopedUmask umask(mask);
      ASSERT_TRUE(write_file_atomically(vault_file_path(data), bytes_of("vault"), true));
      ASSERT_TRUE(write_file_no_replace(unlock_config_path(data), bytes_of("{}"), true));
    }
    // The folder in between must be private as well, not just the last one.
    EXPECT_EQ(mode_of((dir.path() / "share").c_str()), 0700);
    EXPECT_EQ(mode_of(data.c_str()), 0700);
    EXPECT_EQ(mode_of(vault_file_path(data).c_str()), 0600);
    EXPECT_EQ(mode_of(unlock_config_path(data).c_str()), 0600);
    EXPECT_EQ(read_file(vault_file_path(data)), "vault");
  }
}

TEST(AtomicFileTest, TargetWithoutParentIsRefused) {
  // The root has no parent to hold a temporary file, so even permission to create folders does not
  // help.
  auto refused = write_file_atomically("/", bytes_of("x"), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), PlatformError::Kind::Message);
  EXPECT_EQ(display_platform_error(refused.error()), "Target path has no parent directory: /");
  EXPECT_FALSE(write_file_atomically("", bytes_of("x"), true));
}

TEST(AtomicFileTest, TemporaryNames) {
  // The number is padded to 16 lower-case hex digits: 0xABCDEF has six, so ten zeros come first. A
  // file name that is empty or not valid UTF-8 is replaced by "file".
  EXPECT_EQ(atomic_temp_file_name("/d/notebook.tarnixvault", 0xABCDEF),
            ".notebook.tarnixvault.tmp-0000000000abcdef");
  EXPECT_EQ(atomic_temp_file_name("/d/x", ~0ull), ".x.tmp-ffffffffffffffff");
  EXPECT_EQ(atomic_temp_file_name("/d/caf\xC3\xA9", 1), ".caf\xC3\xA9.tmp-0000000000000001");
  EXPECT_EQ(atomic_temp_file_name("/d/bad\xFFname", 1), ".file.tmp-0000000000000001");
  EXPECT_EQ(atomic_temp_file_name("/d/", 1), ".file.tmp-0000000000000001");
}

TEST(AtomicFileTest, TemporaryNamesAreRecognised) {
  EXPECT_TRUE(is_atomic_temp_file_name(atomic_temp_file_name("/d/notebook.tarnixvault", 0xABCDEF)));
  EXPECT_TRUE(is_atomic_temp_file_name(atomic_temp_file_name("/d/x", ~0ull)));
  EXPECT_TRUE(is_atomic_temp_file_name(atomic_temp_file_name("/d/bad\xFFname", 7)));
  // The first seven names each break a single rule of the pattern, so loosening any one of those
  // rules makes a case fail.
  for (const std::string_view other : {
           "notebook.tarnixvault.tmp-0000000000abcdef",    // no leading dot
           ".notebook.tarnixvault.tmp-0000000000ABCDEF",   // upper-case digits
           ".notebook.tarnixvault.tmp-000000000abcdef",    // 15 digits
           ".notebook.tarnixvault.tmp-00000000000abcdef",  // 17 digits
           ".notebook.tarnixvault.tmp-0000000000abcdeg",   // not hex
           ".notebook.tarnixvault.temp-0000000000abcdef",  // other mark
           "..tmp-0000000000abcdef",                       // no name
           "notebook.tarnixvault",
           "sync-cache",
       }) {
    EXPECT_FALSE(is_atomic_temp_file_name(other)) << other;
  }
}

TEST(AtomicFileTest, NonUtf8TargetIsWrittenThroughAFileTemporary) {
  TempDir dir;
  FlakyRename flaky;
  const fs::path target = dir.path() / "bad\xFFname";
  ASSERT_TRUE(write_file_atomically(target, bytes_of("ok"), false, flaky.seams()));
  ASSERT_EQ(flaky.sources.size(), 1u);
  // Ten characters cover the fixed prefix; the digits after it are random. Only the temporary name
  // falls back to "file", while the target keeps its raw 0xFF byte.
  EXPECT_EQ(flaky.sources[0].filename().string().substr(0, 10), ".file.tmp-");
  EXPECT_EQ(read_file(target), "ok");
}

TEST(AtomicFileTest, SharingConflictIsRetriedUntilTheRenameWorks) {
  TempDir dir;
  FlakyRename flaky(3);
  const fs::path target = dir.path() / "unlock-config.json";
  ASSERT_TRUE(write_file_atomically(target, bytes_of("new"), false, flaky.seams()));
  EXPECT_EQ(flaky.attempts, 4);
  // Three failures mean three pauses of 25 ms, one before each new attempt.
  EXPECT_EQ(flaky.sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(25)));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"unlock-config.json"});
}

TEST(AtomicFileTest, PersistentConflictFailsAfterTwentyOneAttempts) {
  TempDir dir;
  // Far more failures than the writer will sit through, so the limit is its own.
  FlakyRename flaky(1000);
  const fs::path target = dir.path() / "unlock-config.json";
  write_plain(target, "old");
  auto failed = write_file_atomically(target, bytes_of("new"), false, flaky.seams());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), PlatformError::io(flaky.error));
  EXPECT_EQ(flaky.attempts, 21);
  // One pause fewer than attempts, as none follows the last: 20 * 25 ms is half a second at most.
  EXPECT_EQ(flaky.sleeps.size(), 20u);
  // Until a rename succeeds the target is untouched, so giving up loses only the new content.
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"unlock-config.json"});
}

TEST(AtomicFileTest, OtherRenameErrorsAreNotRetried) {
  TempDir dir;
  // EXDEV, a rename across file systems, does not go away with time, so a single failure must end
  // the write at once and still remove the temporary file.
  FlakyRename flaky(1, {EXDEV, std::generic_category()});
  auto failed = write_file_atomically(dir.path() / "x.json", bytes_of("new"), false, flaky.seams());
  ASSERT_FALSE(failed);
  EXPECT_EQ(flaky.attempts, 1);
  EXPECT_TRUE(flaky.sleeps.empty());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicFileTest, StaleTemporaryFilesAreNeitherReusedNorRemoved) {
  TempDir dir;
  const fs::path stale = dir.path() / ".notebook.tarnixvault.tmp-0000000000000001";
  write_plain(stale, "stale");
  AtomicFileSeams seams = system_atomic_file_seams();
  std::uint64_t next = 1;
  // Predictable numbers: the first is 1, which yields exactly the stale file's name.
  seams.random64 = [&] { return next++; };
  // The first pick collides with the stale file: the exclusive create refuses
  // it and leaves it alone.
  auto collided = write_file_atomically(vault_file_path(dir.path()), bytes_of("v"), false, seams);
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error().kind(), PlatformError::Kind::Io);
  EXPECT_EQ(read_file(stale), "stale");
  // The counter has moved past 1, so the same call now gets a free temporary name.
  ASSERT_TRUE(write_file_atomically(vault_file_path(dir.path()), bytes_of("v"), false, seams));
  EXPECT_EQ(read_file(stale), "stale");
  EXPECT_EQ(read_file(vault_file_path(dir.path())), "v");
}

TEST(AtomicFileTest, NoReplaceWriteNeverTouchesAnExistingFile) {
  TempDir dir;
  const fs::path target = dir.path() / "sub" / "vault";
  ASSERT_TRUE(write_file_no_replace(target, bytes_of("first"), true));
  EXPECT_EQ(read_file(target), "first");
  auto again = write_file_no_replace(target, bytes_of("second"), false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().io_error(), std::error_code(EEXIST, std::generic_category()));
  EXPECT_EQ(read_file(target), "first");
  // The refused second write must also have removed its temporary file.
  EXPECT_EQ(names_in(dir.path() / "sub"), std::vector<std::string>{"vault"});
}

TEST(AtomicFileTest, NoReplaceWriteUsesItsSeamAndCleansUpOnFailure) {
  TempDir dir;
  const fs::path target = dir.path() / "vault";
  AtomicFileSeams seams = system_atomic_file_seams();
  int calls = 0;
  // Replaces only the final step, so the temporary file really exists when the error comes. One
  // call shows that EIO is not retried.
  seams.rename_no_replace = [&](const fs::path&, const fs::path&) {
    ++calls;
    return std::error_code(EIO, std::generic_category());
  };
  auto result = write_file_no_replace(target, bytes_of("x"), false, seams);
  ASSERT_FALSE(result);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SwapFilesTest, ExchangesContentsAndDeletesAStaleTemporary) {
  TempDir dir;
  const fs::path first = vault_file_path(dir.path());
  const fs::path second = previous_vault_file_path(dir.path());
  const fs::path temp = restoring_vault_file_path(dir.path());
  write_plain(first, "current vault");
  write_plain(second, "previous vault");
  // A leftover from an earlier swap must not block this one, and its contents must end up in
  // neither file.
  write_plain(temp, "stale");
  ASSERT_TRUE(swap_files(first, second, temp));
  EXPECT_EQ(read_file(first), "previous vault");
  EXPECT_EQ(read_file(second), "current vault");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(SwapFilesTest, FailedStepsAreUndone) {
  TempDir dir;
  const fs::path first = dir.path() / "first";
  const fs::path second = dir.path() / "second";
  const fs::path temp = dir.path() / "temp";
  // Fail the n-th rename of the swap with a non-retryable error.
  for (int failing_step : {1, 2, 3}) {
    write_plain(first, "A");
    write_plain(second, "B");
    int attempts = 0;
    AtomicFileSeams seams = system_atomic_file_seams();
    seams.rename = [&](const fs::path& from, const fs::path& to) {
      // Renames that undo earlier steps pass through here too, but with higher numbers, so they
      // succeed. When step 3 fails, for instance, the undo starts at attempt 4.
      if (++attempts == failing_step) return std::error_code(EIO, std::generic_category());
      return system_atomic_file_seams().rename(from, to);
    };
    auto swapped = swap_files(first, second, temp, seams);
    ASSERT_FALSE(swapped) << failing_step;
    EXPECT_EQ(swapped.error(), PlatformError::io(std::error_code(EIO, std::generic_category())));
    EXPECT_EQ(read_file(first), "A") << failing_step;
    EXPECT_EQ(read_file(second), "B") << failing_step;
    EXPECT_FALSE(fs::exists(temp)) << failing_step;
  }
}

TEST(SwapFilesTest, MissingFirstFileChangesNothing) {
  TempDir dir;
  // With no first file the swap must fail and leave the second under its own name.
  write_plain(dir.path() / "second", "B");
  auto swapped = swap_files(dir.path() / "first", dir.path() / "second", dir.path() / "temp");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().kind(), PlatformError::Kind::Io);
  EXPECT_EQ(read_file(dir.path() / "second"), "B");
}

TEST(DataFolderPathsTest, FixedNames) {
  // Only path arithmetic, so the folder need not exist. The names are spelled out because files
  // already saved under them would not be found after a change.
  const fs::path d = "/home/u/.local/share/Tarnixleaf Data";
  EXPECT_EQ(vault_file_path(d), d / "notebook.tarnixvault");
  EXPECT_EQ(sync_cache_path(d), d / "sync-cache");
  EXPECT_EQ(aux_vault_file_path(d), d / "notebook-aux.tarnixvault");
  EXPECT_EQ(notes_json_path(d), d / "notes.json");
  EXPECT_EQ(sync_settings_path(d), d / "sync-settings.json");
  EXPECT_EQ(unlock_config_path(d), d / "unlock-config.json");
  EXPECT_EQ(previous_vault_file_path(d), d / "notebook.previous.tarnixvault");
  EXPECT_EQ(restoring_vault_file_path(d), d / "notebook.restoring.tarnixvault");
  EXPECT_EQ(folder_sync_path(d), d / "folder-sync.json");
}

TEST(AtomicFileTest, RenameNoReplaceMovesOnlyOntoAFreeName) {
  TempDir dir;
  const auto from = dir.path() / "from";
  const auto to = dir.path() / "to";
  write_plain(from, "moved");
  // The result is a std::error_code, which is false on success, the opposite of the write
  // functions' results.
  EXPECT_FALSE(rename_no_replace(from, to));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(to), "moved");

  write_plain(from, "kept aside");
  // On a taken name both files must stay as they were, the source included.
  EXPECT_EQ(rename_no_replace(from, to), std::error_code(EEXIST, std::generic_category()));
  EXPECT_EQ(read_file(from), "kept aside");
  EXPECT_EQ(read_file(to), "moved");
}

}  // namespace
}  // namespace tarnix::platform
