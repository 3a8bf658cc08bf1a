// Reads the hostile sample export and writes each note body twice, as the
// converter left it and after the note-body sanitizer (what the import
// stores), to a fresh temporary folder with the usual control pages; then
// runs the sanitizer's Chromium check, which fails on any script execution,
// navigation or network attempt.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/enex/enex_reader.hpp"
#include "core/sanitize/note_html.hpp"
#include "tests/support/sanitizer_page_check.hpp"

using tarnix::testing_support::write_page_file;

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
  const auto folder = tarnix::testing_support::make_page_folder("tarnix-enex-browser");
  if (!folder) return 2;
  const std::filesystem::path& dir = *folder;
  for (std::size_t i = 0; i < notes->size(); ++i) {
    const auto& note = (*notes)[i];
    char name[32];
    std::snprintf(name, sizeof name, "%04zu", i);
    write_page_file(dir / (std::string(name) + "-converted.html"), note.body);
    write_page_file(dir / (std::string(name) + "-converted.input.txt"), note.title);
    write_page_file(dir / (std::string(name) + "-stored.html"), tarnix::sanitize_note_html(note.body));
    write_page_file(dir / (std::string(name) + "-stored.input.txt"), note.title);
  }
  return tarnix::testing_support::check_pages(argv[2], dir);
}
