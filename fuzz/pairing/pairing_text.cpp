// Pairing texts come from pasted text, dropped files and QR codes: any input
// must give a payload or a CoreError, and a plain payload must be usable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/pairing/pairing_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool quick = tarnix::is_pairing_payload(text);
  auto parsed = tarnix::parse_pairing_text(text);
  if (parsed && !quick) std::abort();  // whatever parses passes the quick check
  auto opened = tarnix::open_pairing_payload(text, "123456");
  if (opened) {
    if ((opened->mode == tarnix::PairingMode::Full) != opened->vault_key.has_value()) std::abort();
    if (opened->secret_access_key.empty()) std::abort();
  }
  return 0;
}
