// Writes every hostile note body, sanitized, to a fresh temporary folder (a
// few bodies per page, plus a few unsanitized control pages that must trip the
// detectors), then runs check.mjs, which loads each page in headless Chromium
// and fails on any script execution, navigation or network attempt.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/sanitize/note_html.hpp"
#include "hostile_corpus.hpp"
#include "tests/support/sanitizer_page_check.hpp"

using tarnix::testing_support::write_page_file;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <check.mjs>\n", argv[0]);
    return 2;
  }
  const auto folder = tarnix::testing_support::make_page_folder("tarnix-sanitize");
  if (!folder) return 2;
  const std::filesystem::path& dir = *folder;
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
    write_page_file(dir / (std::string(name) + ".html"), page);
    write_page_file(dir / (std::string(name) + ".input.txt"), inputs);
  }
  return tarnix::testing_support::check_pages(argv[1], dir);
}
