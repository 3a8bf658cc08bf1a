/*
 * Prepares a temporary folder of HTML pages and runs a Node script over it as a child process,
 * waiting for its exit status. Callers make the folder and add their pages first; check_pages()
 * then adds four control pages, so those file names are reserved.
 */
#include "tests/support/sanitizer_page_check.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

extern char** environ;

namespace tarnix::testing_support {
namespace {

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  // argv only borrows these buffers, so args must stay unchanged until the spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawnp node");
    return 127;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return 127;
  // A child ended by a signal has no exit code and is reported as 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

void write_page_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::optional<std::filesystem::path> make_page_folder(std::string_view prefix) {
  std::string templ =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so templ afterwards holds the real folder name.
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  return std::filesystem::path(templ);
}

int check_pages(const std::string& check_script, const std::filesystem::path& dir) {
  write_page_file(dir / "control-script.html", "<script>__tarnixHit('script')</script>");
  write_page_file(dir / "control-dialog.html", "<img src=x onerror=alert(1)>");
  write_page_file(dir / "control-network.html", "<img src=\"http://evil.test/a.png\">");
  write_page_file(dir / "control-navigation.html",
                  "<meta http-equiv=refresh content=\"0;url=http://evil.test/\">");
  const int status = run({"node", check_script, dir.string()});
  std::error_code ec;
  if (status == 0) {
    // The error_code form does not throw, so a failed clean-up leaves the passing status as it is.
    std::filesystem::remove_all(dir, ec);
  } else {
    std::fprintf(stderr, "pages kept in %s\n", dir.c_str());
  }
  return status;
}

}  // namespace tarnix::testing_support
