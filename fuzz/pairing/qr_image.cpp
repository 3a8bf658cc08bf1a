// Images reach the QR reader from files, drops and the clipboard: every
// format's decoder and the QR search must refuse damaged input cleanly.
#include <cstdint>
#include <span>

#include "core/pairing/pairing_qr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result = tarnix::decode_pairing_qr_image(std::span<const std::uint8_t>(data, size));
  (void)result;
  return 0;
}
