#pragma once
// The change envelope: one relay text message that announces one change
// record, signed with the notify key.
//
//   {"v":1,"type":"obj","kind":"change","id":"<64 hex>","ts":<ms>,"mac":"<64 hex>"}
//
// mac = HMAC-SHA-256(notify key, "obj\nchange\n<id>\n<ts>") in lower-case hex.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix {

inline constexpr std::size_t kMaxEnvelopeBytes = 1024;
inline constexpr std::int64_t kEnvelopeClockSkewMs = 300'000;

std::string envelope_mac_message(std::string_view change_id, std::int64_t ts);
std::string compute_envelope_mac(std::span<const std::uint8_t> notify_key, std::string_view change_id,
                                 std::int64_t ts);
std::string build_change_envelope(std::string_view change_id, std::int64_t ts,
                                  std::span<const std::uint8_t> notify_key);
std::vector<std::string> build_change_envelopes(std::span<const std::string> change_ids, std::int64_t ts,
                                                std::span<const std::uint8_t> notify_key);

// The change id of a valid envelope for this key and time, else none (never a reason).
std::optional<std::string> verify_change_envelope(std::string_view text,
                                                  std::span<const std::uint8_t> notify_key,
                                                  std::int64_t now_ms);

// Bytes of a text of lower-case hex digit pairs; none for odd length or any other character.
std::optional<std::vector<std::uint8_t>> decode_lower_hex(std::string_view text);
// Finishes HMAC-SHA-256 of the message under the 32-byte key and compares it
// with the tag in constant time; a tag of another length is a mismatch.
bool hmac_sha256_verify_tag(std::span<const std::uint8_t> key, std::string_view message,
                            std::span<const std::uint8_t> tag);

// "<64 lower-case hex>.tarnixchange" (77 characters) gives the 64 characters.
std::optional<std::string> change_id_from_object_name(std::string_view name);

// 64 characters, each 0-9 or a-f.
bool is_change_id(std::string_view text);

}  // namespace tarnix
