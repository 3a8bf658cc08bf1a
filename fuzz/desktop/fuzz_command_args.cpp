// Every page command's argument reader on any text: each either refuses with a
// text naming the command or gives values that every accessor of their kind reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/shell/command_args.hpp"

namespace {
void require(bool condition) {
  // abort() works in release builds too, where assert may be compiled out, and the fuzzer reports
  // it as a crash with the input.
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix::desktop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const CommandRow& row : command_table()) {
    // The same bytes go to each row, so one input tries all the commands' readers; a refusal ends
    // only its own row.
    auto args = read_command_args_text(row, text);
    if (!args) {
      require(args.error().find(row.name) != std::string::npos);
      continue;
    }
    for (const ArgSpec& spec : row.args) {
      // Accepted arguments are read back through the accessor of their declared kind. Most results
      // are dropped, since the point is that the call itself must not fail.
      switch (spec.kind) {
        case ArgKind::text:
          (void)args->take_secret(spec.key);
          break;
        case ArgKind::flag:
          (void)args->flag(spec.key);
          break;
        case ArgKind::unsigned_number:
          (void)args->number(spec.key);
          break;
        case ArgKind::any_json:
          (void)args->take_json(spec.key);
          break;
        case ArgKind::optional_text:
          (void)args->optional_text(spec.key);
          break;
        case ArgKind::text_list:
          (void)args->text_list(spec.key);
          break;
        case ArgKind::byte_list:
          (void)args->byte_list(spec.key);
          break;
        case ArgKind::dialog_response:
          // The one kind whose value is checked here: an accepted dialog response must be a JSON
          // object.
          require(args->json(spec.key).is_object());
          break;
        case ArgKind::s3_sync_config:
          (void)args->s3_config();
          break;
        case ArgKind::biometric_target:
          (void)args->biometric_target();
          break;
      }
    }
  }
  return 0;
}
