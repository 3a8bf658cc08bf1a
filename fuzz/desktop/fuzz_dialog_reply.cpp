// The reader of the page's dialog answers on any bytes: it accepts or refuses,
// never crashes, and an accepted answer names one of the six kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/reader.hpp"
#include "desktop/page_protocol/dialog_reply_args.hpp"

namespace {
void require(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = desktop::read_dialog_reply_arguments(text);
  if (args) {
    require(args->response.index() < 6);
  } else {
    require(args.error().argument == "args" || args.error().argument == "id" ||
            args.error().argument == "response");
    require(!args.error().message.empty());
  }
  // The answer alone, as a nested reader sees it.
  if (auto doc = json::parse_raw(text)) {
    auto response = desktop::read_dialog_response(doc->root());
    if (response) require(response->index() < 6);
  }
  return 0;
}
