/*
 * Checks the small signed messages that announce a change, and the helpers around them. An
 * envelope is built from a change id, a time and a key derived for one vault. Verifying it needs
 * the same key and the current time, and gives back the id or nothing. The golden test fixes the
 * exact bytes. The table then alters one aspect at a time, such as length, clock distance, number
 * spelling or mac, to show what verification accepts.
 */
#include "core/relay/change_envelope.hpp"

#include <gtest/gtest.h>

#include "core/relay/relay_room.hpp"
#include "tests/unit/core/relay/relay_golden.hpp"

namespace tarnix {
namespace {

namespace golden = relay_golden;

// The key depends on the vault key and the vault id together. The end of CheckTable relies on this
// when it changes the id alone.
NotifyKey key() {
  return derive_notify_key(golden::vault_key(), golden::vault_id());
}

std::string envelope_with(std::string_view members) {
  return "{" + std::string(members) + "}";
}

// v and ts go in without quotes, so a row can supply spellings such as `1.0`, `"1"` or a number
// too large for the type. id and mac are quoted here and must be passed bare.
std::string members(std::string_view v, std::string_view id, std::string ts, std::string_view mac) {
  return R"("v":)" + std::string(v) + R"(,"type":"obj","kind":"change","id":")" + std::string(id) +
         R"(","ts":)" + ts + R"(,"mac":")" + std::string(mac) + "\"";
}

TEST(ChangeEnvelope, GoldenBytes) {
  const std::string envelope = build_change_envelope(golden::kChangeId, golden::kTs, key());
  EXPECT_EQ(envelope, golden::kEnvelope);
  EXPECT_EQ(envelope.size(), 200u);
  EXPECT_EQ(verify_change_envelope(envelope, key(), golden::kTs), golden::kChangeId);
  const std::vector<std::string> ids = {std::string(golden::kChangeId), std::string(64, '0')};
  // The batch form must return envelopes in the order of the ids, and its first one must match the
  // single build byte for byte.
  const auto envelopes = build_change_envelopes(ids, golden::kTs, key());
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[0], golden::kEnvelope);
  EXPECT_EQ(verify_change_envelope(envelopes[1], key(), golden::kTs), std::string(64, '0'));
}

TEST(ChangeEnvelope, CheckTable) {
  const NotifyKey k = key();
  const std::string id(golden::kChangeId);
  const std::int64_t ts = golden::kTs;
  const std::string mac = compute_envelope_mac(k, id, ts);
  const std::string good = envelope_with(members("1", id, std::to_string(ts), mac));
  std::string upper_mac = mac;
  for (char& c : upper_mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // This counts as a changed id only as long as the golden id has some other character at position
  // 10.
  std::string other_id = id;
  other_id[10] = 'c';
  // Padding inside an unknown member brings the text to an exact length.
  auto padded = [&](std::size_t total) {
    std::string text = envelope_with(members("1", id, std::to_string(ts), mac) + R"(,"pad":"")");
    text.insert(text.size() - 2, std::string(total - text.size(), 'x'));
    return text;
  };
  struct Row {
    std::string name;
    std::string text;
    std::int64_t now;
    bool accepted;
  };
  // Both limits include their edge: 1024 bytes pass and 1025 fail, and a clock 300000 off in
  // either direction passes while 300001 fails. The rows for ts 0 and -5 carry a mac made for that
  // very ts and a matching clock, so neither the mac nor the time window explains the refusal.
  // 9223372036854775808 is one more than a signed 64-bit number holds. Reordered members pass
  // because the mac is computed from id and ts, not from the text.
  const Row rows[] = {
      {"good", good, ts, true},
      {"1024 bytes", padded(1024), ts, true},
      {"1025 bytes", padded(1025), ts, false},
      {"ts 300000 ahead", good, ts - 300'000, true},
      {"ts 300000 behind", good, ts + 300'000, true},
      {"ts 300001 ahead", good, ts - 300'001, false},
      {"ts 300001 behind", good, ts + 300'001, false},
      {"ts 0", envelope_with(members("1", id, "0", compute_envelope_mac(k, id, 0))), 0, false},
      {"ts negative", envelope_with(members("1", id, "-5", compute_envelope_mac(k, id, -5))), -5, false},
      {"ts fraction", envelope_with(members("1", id, std::to_string(ts) + ".0", mac)), ts, false},
      {"ts exponent", envelope_with(members("1", id, "1.700000000123e12", mac)), ts, false},
      {"ts too large", envelope_with(members("1", id, "9223372036854775808", mac)), ts, false},
      {"v 1.0", envelope_with(members("1.0", id, std::to_string(ts), mac)), ts, false},
      {"v \"1\"", envelope_with(members("\"1\"", id, std::to_string(ts), mac)), ts, false},
      {"v 2", envelope_with(members("2", id, std::to_string(ts), mac)), ts, false},
      {"upper-case mac", envelope_with(members("1", id, std::to_string(ts), upper_mac)), ts, false},
      {"short mac", envelope_with(members("1", id, std::to_string(ts), mac.substr(0, 62))), ts, false},
      {"odd mac", envelope_with(members("1", id, std::to_string(ts), mac.substr(0, 63))), ts, false},
      {"changed id", envelope_with(members("1", other_id, std::to_string(ts), mac)), ts, false},
      {"changed ts", envelope_with(members("1", id, std::to_string(ts + 1), mac)), ts, false},
      {"upper-case id", envelope_with(members("1", std::string(64, 'A'), std::to_string(ts), mac)), ts,
       false},
      {"wrong type",
       R"({"v":1,"type":"blob","kind":"change","id":")" + id + R"(","ts":)" + std::to_string(ts) +
           R"(,"mac":")" + mac + "\"}",
       ts, false},
      {"missing kind",
       R"({"v":1,"type":"obj","id":")" + id + R"(","ts":)" + std::to_string(ts) + R"(,"mac":")" + mac + "\"}",
       ts, false},
      {"array", "[1]", ts, false},
      {"not json", "ping", ts, false},
      {"members reordered",
       R"({"mac":")" + mac + R"(","ts":)" + std::to_string(ts) + R"(,"id":")" + id +
           R"(","kind":"change","type":"obj","v":1})",
       ts, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(verify_change_envelope(row.text, k, row.now).has_value(), row.accepted) << row.name;
  }
  // Confirms that padding hits the exact length, as the two size rows prove nothing otherwise.
  EXPECT_EQ(padded(1024).size(), 1024u);
  // Another key refuses the same bytes.
  const NotifyKey other =
      derive_notify_key(golden::vault_key(), *json::VaultId::parse("00000000-0000-0000-0000-000000000000"));
  EXPECT_FALSE(verify_change_envelope(good, other, ts).has_value());
}

// A name is accepted when it is exactly the id plus the change suffix. A folder in front, an id of
// 63 characters, upper-case letters or another suffix give no id.
TEST(ChangeEnvelope, ObjectNameTable) {
  const std::string id(golden::kChangeId);
  EXPECT_EQ(change_id_from_object_name(id + ".tarnixchange"), id);
  EXPECT_FALSE(change_id_from_object_name("changes/" + id + ".tarnixchange").has_value());
  EXPECT_FALSE(change_id_from_object_name(id.substr(1) + ".tarnixchange").has_value());
  EXPECT_FALSE(change_id_from_object_name(std::string(64, 'A') + ".tarnixchange").has_value());
  EXPECT_FALSE(change_id_from_object_name(id + ".tarnixblob").has_value());
}

// Hex must have an even number of digits and be lower case; "00ff" gives two bytes. A 31-byte tag
// is refused because HMAC-SHA256 yields 32, so a shortened tag does not pass as a prefix.
TEST(ChangeEnvelope, TagHelpers) {
  EXPECT_FALSE(decode_lower_hex("abc").has_value());
  EXPECT_FALSE(decode_lower_hex("AB").has_value());
  EXPECT_EQ(decode_lower_hex("00ff")->size(), 2u);
  const NotifyKey k = key();
  EXPECT_FALSE(hmac_sha256_verify_tag(k, "m", std::vector<std::uint8_t>(31)));
}

}  // namespace
}  // namespace tarnix
