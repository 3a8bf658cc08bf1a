// Relay messages come from other devices through a service we do not run,
// and relay settings from a file the user can edit: neither may crash, and
// whatever is accepted must be consistent.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/relay/change_envelope.hpp"
#include "core/relay/relay_setting.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const auto id = tarnix::verify_change_envelope(text, kKey, 1'700'000'000'000);
  if (id && !tarnix::is_change_id(*id)) std::abort();

  const tarnix::RelayEndpoints endpoints{"wss://relay.tarnix.test", "wss://notify.tarnix.test"};
  const tarnix::RelaySetting setting = tarnix::parse_relay_setting(text, endpoints);
  if (setting.kind == tarnix::RelaySettingKind::Custom) {
    // A custom URL validates again and stays custom.
    if (!tarnix::validate_relay_url(setting.url)) std::abort();
    if (tarnix::parse_relay_setting(setting.url, endpoints).kind != tarnix::RelaySettingKind::Custom)
      std::abort();
  }
  auto stored = tarnix::encode_relay_setting(true, text, endpoints);
  if (stored && *stored &&
      tarnix::parse_relay_setting(**stored, endpoints).kind == tarnix::RelaySettingKind::Invalid) {
    std::abort();
  }
  (void)tarnix::change_id_from_object_name(text);
  return 0;
}
