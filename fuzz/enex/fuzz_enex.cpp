// Export reader: never crashes; reading the same bytes twice gives the same
// result; every id is "evernote-" and 64 lower-case hex digits; every body
// holds only the converter's forms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/enex/enex_reader.hpp"
#include "enml_output_check.hpp"

// A macro rather than a function, so that #cond can print the text of the failed check before the
// abort; the do-while makes it a single statement.
#define require(cond)                                               \
  do {                                                              \
    if (!(cond)) {                                                  \
      std::fprintf(stderr, "fuzz_enex: failed check: %s\n", #cond); \
      std::abort();                                                 \
    }                                                               \
  } while (false)

namespace {

bool is_note_id(const std::optional<std::string>& id) {
  // 73 is the 9 characters of "evernote-" plus 64 digits. A missing id fails first, so the later
  // tests can read it.
  if (!id || id->size() != 73 || !id->starts_with("evernote-")) return false;
  for (char c : id->substr(9)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Two runs over the same bytes show up any result that depends on something other than the
  // input.
  const auto first = tarnix::parse_enex(input);
  const auto second = tarnix::parse_enex(input);
  require(first.has_value() == second.has_value());
  if (!first) {
    // The check above has proved that second failed as well, so its error() may be read.
    require(first.error() == second.error());
    require(tarnix::core_error_text(first.error()).starts_with("Could not parse Evernote export: "));
    return 0;
  }
  require(*first == *second);
  for (const auto& note : *first) {
    require(is_note_id(note.id));
    require(!tarnix::testing::find_foreign_enml_output(note.body));
  }
  return 0;
}
