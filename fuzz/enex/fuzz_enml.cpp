// Note-body converter: never crashes; the same input converts the same way;
// the output holds only the converter's forms, read by an independent scanner.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/enex/enml_html.hpp"
#include "enml_output_check.hpp"

#define require(cond)                                               \
  do {                                                              \
    if (!(cond)) {                                                  \
      std::fprintf(stderr, "fuzz_enml: failed check: %s\n", #cond); \
      std::abort();                                                 \
    }                                                               \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Seeds name these keys in their en-media elements.
  static const tarnix::EnexResourceTable resources = {
      {"0123456789abcdef0123456789abcdef", {"image/png", "a\"<b>&.png", "iVBORw0KGgo="}},
      {"fedcba9876543210fedcba9876543210", {"application/pdf\"><script>", "r.pdf", "JVBERi0="}},
  };
  const auto once = tarnix::convert_enml_to_html(input, resources);
  require(once == tarnix::convert_enml_to_html(input, resources));
  if (once) {
    if (auto fault = tarnix::testing::find_foreign_enml_output(*once)) {
      std::fprintf(stderr, "fuzz_enml: %s\n", fault->c_str());
      std::abort();
    }
  }
  return 0;
}
