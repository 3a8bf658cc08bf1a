// The link policy on any text: a checked link reads back as itself and holds
// no control, space or non-ASCII byte; the data-URL decoder and the attachment
// name never fail on any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url/link_policy.hpp"

namespace {
void require(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto checked = tarnix::url::check_link_url(text);
  if (checked) {
    for (char c : *checked) {
      auto b = static_cast<unsigned char>(c);
      require(b > 0x20 && b < 0x7F);
    }
    auto again = tarnix::url::check_link_url(*checked);
    require(again && *again == *checked);
  }
  auto parsed = tarnix::url::parse_absolute_url(text);
  if (parsed && tarnix::url::is_app_host_url(*parsed)) {
    auto reparsed = tarnix::url::parse_absolute_url(parsed->href());
    require(reparsed && tarnix::url::is_app_host_url(*reparsed));
  }
  (void)tarnix::url::decode_data_url(text);
  auto name = tarnix::url::attachment_file_name(text);
  require(!name.empty());
  require(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
  return 0;
}
