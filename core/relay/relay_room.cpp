/*
 * Derives a vault's notify key and relay room id, and joins the id to a base URL. The steps form a
 * chain: vault key to notify key, notify key to room id, room id to URL. The same vault key and id
 * always lead to the same room, with nothing exchanged between devices.
 */
#include "core/relay/relay_room.hpp"

#include "core/labels.hpp"
#include "core/url/url_reader.hpp"
#include "core/util/crypto.hpp"
#include "core/util/fatal.hpp"
#include "core/util/hex.hpp"
#include "core/util/text_bytes.hpp"

namespace tarnix {

NotifyKey derive_notify_key(const VaultKey& vault_key, const json::VaultId& vault_id) {
  std::string info(labels::kNotifyKeyLabel);
  // Lower-casing fixes one spelling of the id, as a difference in case would give another key.
  info += vault_id.to_lower();
  NotifyKey key = crypto::hkdf_sha256(vault_key.bytes(), text_bytes(labels::kNotifySaltLabel),
                                      text_bytes(info), kNotifyKeySize);
  if (key.size() != kNotifyKeySize) fatal("HKDF expansion of the notify key failed");
  return key;
}

std::string derive_relay_room_id(std::span<const std::uint8_t> notify_key, const json::VaultId& vault_id) {
  std::string message(labels::kRelayRoomLabel);
  message += vault_id.to_lower();
  return to_hex(crypto::hmac_sha256(notify_key, text_bytes(message)));
}

std::expected<std::string, CoreError> build_relay_room_url(std::string_view base_url,
                                                           std::string_view room_id) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  // Base "x//" with id "ab" gives "x/v1/room/ab" before parsing.
  std::string text(base_url);
  text += "/v1/room/";
  text += room_id;
  auto url = url::parse_absolute_url(text);
  if (!url) return std::unexpected(CoreError(CoreErrorKind::InvalidRelayUrl));
  return url->href();
}

std::expected<RelayRoom, CoreError> build_relay_room(std::string_view base_url, const json::VaultId& vault_id,
                                                     const VaultKey& vault_key) {
  RelayRoom room;
  room.notify_key = derive_notify_key(vault_key, vault_id);
  auto url = build_relay_room_url(base_url, derive_relay_room_id(room.notify_key, vault_id));
  if (!url) {
    // The key is already derived when the URL fails, so it is wiped before the error goes out.
    room.zero();
    return std::unexpected(std::move(url.error()));
  }
  room.url = std::move(*url);
  return room;
}

}  // namespace tarnix
