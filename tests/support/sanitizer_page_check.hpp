#pragma once
// The common half of the Chromium checks of stored note bodies: a fresh page
// folder, and a run of the sanitizer's check.mjs over it after adding the
// unsanitized control pages each detector must notice (so a silent browser
// or a broken hook can't pass). The folder is removed when the check passes
// and kept (its path printed) when it fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::testing_support {

void write_page_file(const std::filesystem::path& path, const std::string& text);

// A new folder under the temporary directory named `prefix`-XXXXXX;
// nullopt (reason printed) when it could not be made.
std::optional<std::filesystem::path> make_page_folder(std::string_view prefix);

// Writes the control pages to `dir`, runs `node check_script dir` and
// returns its exit status (127/128 when it could not run or did not exit).
int check_pages(const std::string& check_script, const std::filesystem::path& dir);

}  // namespace tarnix::testing_support
