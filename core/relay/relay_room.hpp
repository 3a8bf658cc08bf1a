#pragma once
// The notify relay room of one vault: the notify key derived from the vault
// key, the room id every device of the vault derives alike, and the room URL.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/vault_id.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix {

inline constexpr std::size_t kNotifyKeySize = 32;

// 32 bytes, zeroed on release.
using NotifyKey = SecureBytes;

struct RelayRoom {
  std::string url;  // base URL + "/v1/room/" + room id, serialised
  NotifyKey notify_key;

  // Zeroes the key now (the room is being replaced or left).
  void zero() noexcept {
    secure_zero(notify_key.data(), notify_key.size());
    notify_key.clear();
  }
};

// HKDF-SHA-256: salt = notify salt label, IKM = vault key,
// info = notify key label + lower-case vault id.
NotifyKey derive_notify_key(const VaultKey& vault_key, const json::VaultId& vault_id);

// Lower-case hex of HMAC-SHA-256(notify key, room label + lower-case vault id).
std::string derive_relay_room_id(std::span<const std::uint8_t> notify_key, const json::VaultId& vault_id);

// Trailing "/" of the base removed, then "/v1/room/" and the id; InvalidRelayUrl
// when that is not a URL.
std::expected<std::string, CoreError> build_relay_room_url(std::string_view base_url,
                                                           std::string_view room_id);

std::expected<RelayRoom, CoreError> build_relay_room(std::string_view base_url, const json::VaultId& vault_id,
                                                     const VaultKey& vault_key);

}  // namespace tarnix
