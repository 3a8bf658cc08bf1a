// Writes every hostile note body, sanitized, to a fresh temporary folder (a
// few bodies per page, plus a few unsanitized control pages that must trip the
// detectors), then runs check.mjs, which loads each page in headless Chromium
// and fails on any script execution, navigation or network attempt.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sanitize/note_html.hpp"
#include "hostile_corpus.hpp"

extern char** environ;

namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawnp node");
    return 127;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <check.mjs>\n", argv[0]);
    return 2;
  }
  std::string templ = (std::filesystem::temp_directory_path() / "tarnix-sanitize-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::filesystem::path dir(templ);
  // Eight sanitized bodies to a page: each is a balanced fragment, and the
  // machine may be busy, so fewer page loads keep the check short.
  const auto bodies = tarnix::testing::hostile_note_bodies();
  constexpr size_t kPerPage = 8;
  for (size_t first = 0; first < bodies.size(); first += kPerPage) {
    std::string page, inputs;
    for (size_t i = first; i < bodies.size() && i < first + kPerPage; ++i) {
      page += tarnix::sanitize_note_html(bodies[i]);
      inputs += bodies[i] + "\n----\n";
    }
    char name[32];
    std::snprintf(name, sizeof name, "%04zu", first / kPerPage);
    write_file(dir / (std::string(name) + ".html"), page);
    write_file(dir / (std::string(name) + ".input.txt"), inputs);
  }
  // Controls: unsanitized bodies each detector must notice, so a silent
  // browser or a broken hook can't pass the check.
  write_file(dir / "control-script.html", "<script>__tarnixHit('script')</script>");
  write_file(dir / "control-dialog.html", "<img src=x onerror=alert(1)>");
  write_file(dir / "control-network.html", "<img src=\"http://evil.test/a.png\">");
  write_file(dir / "control-navigation.html",
             "<meta http-equiv=refresh content=\"0;url=http://evil.test/\">");
  int status = run({"node", argv[1], dir.string()});
  std::error_code ec;
  if (status == 0)
    std::filesystem::remove_all(dir, ec);
  else
    std::fprintf(stderr, "pages kept in %s\n", dir.c_str());
  return status;
}
