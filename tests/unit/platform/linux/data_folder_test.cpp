/*
 * Checks that prepare_data_folder leaves a folder with mode 0700 and removes the temporary file of
 * an interrupted save without touching its neighbours. The clean-up test depends on its order: one
 * complete save, a second save in a forked child that is killed before its rename, other entries
 * planted beside the leftover, and then the call under test. Modes and contents are read back
 * through helpers that do not go through the code being tested.
 */
#include "platform/linux/data_folder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/base/paths.hpp"
#include "platform/linux/atomic_file.hpp"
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

// Uses the writer's own name test, so it finds what the atomic writer would recognise. It looks at
// this folder alone, not at folders below it.
std::vector<std::string> temp_names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (is_atomic_temp_file_name(name)) names.push_back(name);
  }
  return names;
}

// A real process saves a new vault through the atomic writer and is killed
// with SIGKILL once the temporary file is written and flushed, just before its
// rename: what a crash in the middle of a save leaves behind.
void kill_a_save_midway(const fs::path& vault, const std::vector<std::uint8_t>& bytes) {
  // The child sends one byte through this pipe when it reaches the rename, so the parent kills it
  // at a known point instead of after a guessed delay.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    AtomicFileSeams seams = system_atomic_file_seams();
    // The replacement never returns, so the temporary file is neither renamed nor cleaned up by
    // the writer. The descriptor is captured by value because the lambda needs only the write end.
    seams.rename = [fd = ready[1]](const fs::path&, const fs::path&) -> std::error_code {
      const char byte = 'r';
      (void)::write(fd, &byte, 1);
      // pause returns after a handled signal, so the loop keeps the child here until SIGKILL ends
      // it.
      for (;;) ::pause();
    };
    (void)write_file_atomically(vault, bytes, true, seams);
    ::_exit(1);  // never reached: the rename waits for the kill
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end by now. If the child exits without reaching the
  // rename, read therefore returns 0 at end of file instead of waiting forever.
  const ssize_t got = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  // The child is reaped before got is checked, so a save that went wrong does not leave a zombie
  // process behind.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1) << "the save never reached its rename";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(DataFolderTest, MissingFolderIsCreatedPrivateWhateverTheUmask) {
  // A umask of 0277 would turn a plain mkdir with 0700 into 0500, without the owner's write bit,
  // so the right mode cannot come from the mkdir argument alone. A umask of 0 covers the opposite
  // case, where nothing is masked off.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const fs::path data = dir.path() / "share" / "Tarnixleaf Data";
    {
      // The umask belongs to the whole process, so the inner block limits it to the call under
      // test.
      ScopedUmask umask(mask);
      ASSERT_TRUE(prepare_data_folder(data));
    }
    EXPECT_EQ(mode_of(data.c_str()), 0700);
    // The parent folder was missing too, and it has to become just as private as the data folder.
    EXPECT_EQ(mode_of((dir.path() / "share").c_str()), 0700);
  }
}

TEST(DataFolderTest, ExistingFolderIsTightenedTo0700) {
  for (const mode_t mode : {mode_t{0755}, mode_t{0777}, mode_t{0711}, mode_t{0700}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const fs::path data = dir.path() / "Tarnixleaf Data";
    fs::create_directory(data);
    // chmod ignores the umask, so each round starts from exactly the listed mode.
    ASSERT_EQ(::chmod(data.c_str(), mode), 0);
    write_plain(vault_file_path(data), "vault");
    ASSERT_TRUE(prepare_data_folder(data));
    EXPECT_EQ(mode_of(data.c_str()), 0700);
    EXPECT_EQ(read_file(vault_file_path(data)), "vault");
  }
}

TEST(DataFolderTest, AFileInPlaceOfTheFolderIsAnError) {
  TempDir dir;
  const fs::path data = dir.path() / "Tarnixleaf Data";
  write_plain(data, "not a folder");
  EXPECT_FALSE(prepare_data_folder(data));
  EXPECT_EQ(read_file(data), "not a folder");
}

TEST(DataFolderTest, AKilledSavesTemporaryFileGoesAndEverythingElseStays) {
  TempDir dir;
  const fs::path data = dir.path() / "Tarnixleaf Data";
  const fs::path vault = vault_file_path(data);
  // Nothing has created the data folder yet, so this save has to bring it into being as well.
  ASSERT_TRUE(write_file_atomically(vault, bytes_of("the saved vault"), true));
  kill_a_save_midway(vault, std::vector<std::uint8_t>(256 * 1024, 0x5a));
  const auto leftovers = temp_names_in(data);
  // A failed ASSERT inside kill_a_save_midway only returns from that function, so the count is
  // checked here before leftovers[0] is used.
  ASSERT_EQ(leftovers.size(), 1u) << "the killed save left no temporary file";
  // The full 262,144 bytes show that the kill came after the content was written, not partway
  // through it.
  EXPECT_EQ(fs::file_size(data / leftovers[0]), 256u * 1024u);

  // Names that only look like the writer's, and things of its form that are not its files.
  const std::vector<std::string> look_alikes = {
      "notebook.tarnixvault.tmp-0123456789abcdef",    // no leading dot
      ".notebook.tarnixvault.tmp-0123456789ABCDEF",   // upper-case digits
      ".notebook.tarnixvault.tmp-0123456789abcde",    // 15 digits
      ".notebook.tarnixvault.tmp-0123456789abcdef0",  // 17 digits
      "notebook.tarnixvault.tmp-1b4e28ba-2fa1-41d2-883f-0016d3cca427",
  };
  for (const auto& name : look_alikes) write_plain(data / name, "keep");
  // The name has the right form, with a leading dot and 16 lower-case hex digits, but it belongs
  // to a folder, so the name alone must not decide.
  const fs::path folder_of_the_form = data / ".notes.tmp-00000000000000aa";
  fs::create_directory(folder_of_the_form);
  const fs::path outside = dir.path() / "outside.txt";
  write_plain(outside, "outside");
  // A link of the right form must survive, and so must the file it points to outside the folder.
  const fs::path link_of_the_form = data / ".link.tmp-00000000000000bb";
  fs::create_symlink(outside, link_of_the_form);
  // The same kind of name one level down shows that the clean-up does not descend into subfolders.
  const fs::path nested = data / "sync-cache" / ".notebook.tarnixvault.tmp-00000000000000cc";
  fs::create_directory(data / "sync-cache");
  write_plain(nested, "nested");

  ASSERT_TRUE(prepare_data_folder(data));

  EXPECT_FALSE(fs::exists(data / leftovers[0]));
  EXPECT_EQ(read_file(vault), "the saved vault");
  for (const auto& name : look_alikes) EXPECT_EQ(read_file(data / name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(folder_of_the_form));
  // is_symlink looks at the link itself, so a link replaced by a copy of its target would fail
  // here.
  EXPECT_TRUE(fs::is_symlink(link_of_the_form));
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_EQ(read_file(nested), "nested");
}

}  // namespace
}  // namespace tarnix::platform
