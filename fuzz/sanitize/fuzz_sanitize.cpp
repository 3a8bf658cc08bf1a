// Note-body sanitizer: never crashes; its output is always inert; a second pass
// changes nothing except where the two rules named in SanitizeTrace apply, and
// a third pass never does; the table of failing start tags changes no output.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/sanitize/entities.hpp"
#include "core/sanitize/note_html.hpp"
#include "core/sanitize/style_url_policy.hpp"
#include "sanitized_output_check.hpp"

#include <cstdio>

#define require(cond)                                                   \
  do {                                                                  \
    if (!(cond)) {                                                      \
      std::fprintf(stderr, "fuzz_sanitize: failed check: %s\n", #cond); \
      std::abort();                                                     \
    }                                                                   \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  tarnix::detail::SanitizeTrace trace;
  const std::string once = tarnix::detail::sanitize_note_html(input, true, &trace);
  require(!tarnix::testing::find_unsafe_construct(once));
  const std::string twice = tarnix::sanitize_note_html(once);
  if (!trace.wrote_self_closed_element && !trace.wrote_li_under_unwrapped) require(twice == once);
  require(!tarnix::testing::find_unsafe_construct(twice));
  require(tarnix::sanitize_note_html(twice) == twice);
  if (size <= 4096) require(tarnix::detail::sanitize_note_html(input, false, nullptr) == once);

  require(tarnix::decode_html_entities(tarnix::escape_html_attribute(input)) == input);
  require(tarnix::decode_html_entities(tarnix::escape_html_text_node(input)) == input);
  if (auto style = tarnix::filter_note_style(input)) require(tarnix::filter_note_style(*style) == style);
  return 0;
}
