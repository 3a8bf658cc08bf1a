// Reads the hostile sample export and writes each note body twice, as the
// converter left it and after the note-body sanitizer (what the import
// stores), to a fresh temporary folder with the usual control pages; then
// runs the sanitizer's Chromium check, which fails on any script execution,
// navigation or network attempt.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/enex/enex_reader.hpp"
#include "core/sanitize/note_html.hpp"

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
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <export.enex> <check.mjs>\n", argv[0]);
    return 2;
  }
  auto notes = tarnix::import_enex_file(argv[1]);
  if (!notes || notes->empty()) {
    std::fprintf(stderr, "could not read %s: %s\n", argv[1],
                 notes ? "no notes" : tarnix::core_error_text(notes.error()).c_str());
    return 2;
  }
  std::string templ = (std::filesystem::temp_directory_path() / "tarnix-enex-browser-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::filesystem::path dir(templ);
  for (std::size_t i = 0; i < notes->size(); ++i) {
    const auto& note = (*notes)[i];
    char name[32];
    std::snprintf(name, sizeof name, "%04zu", i);
    write_file(dir / (std::string(name) + "-converted.html"), note.body);
    write_file(dir / (std::string(name) + "-converted.input.txt"), note.title);
    write_file(dir / (std::string(name) + "-stored.html"), tarnix::sanitize_note_html(note.body));
    write_file(dir / (std::string(name) + "-stored.input.txt"), note.title);
  }
  // Controls: unsanitized bodies each detector must notice.
  write_file(dir / "control-script.html", "<script>__tarnixHit('script')</script>");
  write_file(dir / "control-dialog.html", "<img src=x onerror=alert(1)>");
  write_file(dir / "control-network.html", "<img src=\"http://evil.test/a.png\">");
  write_file(dir / "control-navigation.html",
             "<meta http-equiv=refresh content=\"0;url=http://evil.test/\">");
  int status = run({"node", argv[2], dir.string()});
  std::error_code ec;
  if (status == 0) {
    std::filesystem::remove_all(dir, ec);
  } else {
    std::fprintf(stderr, "pages kept in %s\n", dir.c_str());
  }
  return status;
}
