/*
 * Checks the chain from vault key and vault id to the notify key, from that key to the room id,
 * and from the room id to the room URL. The first test pins the derived values to fixed golden
 * ones; the others vary the id text, the vault and the base URL. Errors are compared by kind, not
 * by text.
 */
#include "core/relay/relay_room.hpp"

#include <gtest/gtest.h>

#include "core/labels.hpp"
#include "core/util/hex.hpp"
#include "tests/unit/core/relay/relay_golden.hpp"

namespace tarnix {
namespace {

namespace golden = relay_golden;

TEST(RelayRoom, GoldenNotifyKeyAndRoomId) {
  const NotifyKey key = derive_notify_key(golden::vault_key(), golden::vault_id());
  EXPECT_EQ(to_hex(key), golden::kNotifyKeyHex);
  EXPECT_EQ(derive_relay_room_id(key, golden::vault_id()), golden::kRoomId);
  EXPECT_EQ(labels::kNotifySaltLabel.size(), 25u);
  EXPECT_EQ(labels::kNotifyKeyLabel.size(), 25u);
  EXPECT_EQ(labels::kRelayRoomLabel.size(), 5u);
}

// The derivation has to depend on the parsed id, not on its spelling, or two devices could end up
// in different rooms for one vault.
TEST(RelayRoom, UpperCaseVaultIdTextGivesTheSameRoom) {
  auto upper = json::VaultId::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  auto room = build_relay_room("wss://relay.example.test", *upper, golden::vault_key());
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(room->url, "wss://relay.example.test/v1/room/" + std::string(golden::kRoomId));
  EXPECT_EQ(to_hex(room->notify_key), golden::kNotifyKeyHex);
}

TEST(RelayRoom, AnotherVaultGetsAnotherRoom) {
  // Differs from the golden id in its last digit only, f1 for f0.
  auto other = json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f1");
  const NotifyKey key = derive_notify_key(golden::vault_key(), *other);
  EXPECT_NE(derive_relay_room_id(key, *other), golden::kRoomId);
}

TEST(RelayRoom, UrlTable) {
  const std::string room = std::string(golden::kRoomId);
  struct Row {
    std::string_view base;
    std::string expected;  // empty: InvalidRelayUrl
  };
  // Trailing slashes of the base are dropped before the room path is added, scheme and host become
  // lower case, the default port 443 goes, and a base path such as /base stays in front.
  const Row rows[] = {
      {"wss://relay.example.test", "wss://relay.example.test/v1/room/" + room},
      {"wss://relay.example.test/", "wss://relay.example.test/v1/room/" + room},
      {"wss://relay.example.test///", "wss://relay.example.test/v1/room/" + room},
      {"WSS://Relay.Example.Test:443/base/", "wss://relay.example.test/base/v1/room/" + room},
      {"ws://127.0.0.1:8080", "ws://127.0.0.1:8080/v1/room/" + room},
      {"not a url", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    auto url = build_relay_room_url(row.base, room);
    if (row.expected.empty()) {
      ASSERT_FALSE(url.has_value()) << row.base;
      EXPECT_EQ(url.error().kind, CoreErrorKind::InvalidRelayUrl);
    } else {
      ASSERT_TRUE(url.has_value()) << row.base;
      EXPECT_EQ(*url, row.expected);
    }
  }
  // The URL error must also come through the function that derives the key.
  auto failed = build_relay_room("::", golden::vault_id(), golden::vault_key());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, CoreErrorKind::InvalidRelayUrl);
}

TEST(RelayRoom, ZeroForgetsTheKey) {
  auto room = build_relay_room("wss://relay.example.test", golden::vault_id(), golden::vault_key());
  ASSERT_TRUE(room.has_value());
  // The key must end up empty, not merely overwritten with zeros.
  room->zero();
  EXPECT_TRUE(room->notify_key.empty());
}

}  // namespace
}  // namespace tarnix
