#pragma once
// Golden values of the relay derivations, computed once outside this code
// base for a fixed vault key (bytes 0x40..0x5f) and vault id. They pin the
// three relay labels and the envelope layout.
#include <array>
#include <cstdint>
#include <numeric>
#include <string_view>

#include "core/json/vault_id.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::relay_golden {

inline constexpr std::string_view kVaultId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
inline constexpr std::string_view kNotifyKeyHex =
    "3bd2d010678b1573f7f1b8324dbaf749fecd9275e9b92e435f09d72f63521136";
inline constexpr std::string_view kRoomId =
    "b2ec4da34a6fe9e96071e20a36285e237d4c2af239f2be39dedbe348f3c8fff0";
inline constexpr std::string_view kChangeId =
    "abababababababababababababababababababababababababababababababab";
inline constexpr std::int64_t kTs = 1'700'000'000'123;
inline constexpr std::string_view kEnvelope =
    R"({"v":1,"type":"obj","kind":"change","id":"abababababababababababababababababababababababababababababababab",)"
    R"("ts":1700000000123,"mac":"64ba87c815133a88191c6a54afa7b842988860c23826c41d981d2b837314cea7"})";

inline VaultKey vault_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x40});
  return VaultKey(bytes);
}

inline json::VaultId vault_id() {
  return *json::VaultId::parse(kVaultId);
}

}  // namespace tarnix::relay_golden
