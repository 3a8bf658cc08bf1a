/*
 * Builds and checks the signed relay message that announces a change, and recognises change ids in
 * object names. Building and checking both take the signed text from envelope_mac_message, so the
 * two sides cannot drift apart. The check runs from cheap to costly: size, JSON form, fixed
 * members, id, time, and the MAC last. A failure at any step gives an empty result without telling
 * which step it was.
 */
#include "core/relay/change_envelope.hpp"

#include <limits>

#include "core/json/reader.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "core/util/secure.hpp"
#include "core/util/text_bytes.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kChangeSuffix = ".tarnixchange";

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A JSON integer (no fraction, no exponent) that fits a signed 64-bit value.
std::optional<std::int64_t> json_i64(const json::Value* value) {
  // Accepts a missing member, so callers can pass the result of find directly.
  if (value == nullptr) return std::nullopt;
  if (const std::int64_t* i = value->if_i64()) return *i;
  if (const std::uint64_t* u = value->if_u64()) {
    // The cast below is reached only for values that fit: 9223372036854775807 passes, one more
    // gives none.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

// Null stands both for a missing member and for one that is not a string. The pointer refers into
// object and lives no longer than it.
const std::string* json_text(const json::Value& object, std::string_view name) {
  const json::Value* value = object.find(name);
  return value != nullptr ? value->if_string() : nullptr;
}

}  // namespace

bool is_change_id(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

// The parts are joined by line feeds and ts is plain decimal: for ts 5 the message ends in the id,
// a line feed and "5". Any change to these bytes makes envelopes from other devices fail.
std::string envelope_mac_message(std::string_view change_id, std::int64_t ts) {
  std::string message = "obj\nchange\n";
  message += change_id;
  message += '\n';
  message += std::to_string(ts);
  return message;
}

std::string compute_envelope_mac(std::span<const std::uint8_t> notify_key, std::string_view change_id,
                                 std::int64_t ts) {
  return to_hex(crypto::hmac_sha256(notify_key, text_bytes(envelope_mac_message(change_id, ts))));
}

// The id is put in unescaped, so it must already satisfy is_change_id; hex digits need no escaping
// in JSON.
std::string build_change_envelope(std::string_view change_id, std::int64_t ts,
                                  std::span<const std::uint8_t> notify_key) {
  std::string text = R"({"v":1,"type":"obj","kind":"change","id":")";
  text += change_id;
  text += R"(","ts":)";
  text += std::to_string(ts);
  text += R"(,"mac":")";
  text += compute_envelope_mac(notify_key, change_id, ts);
  text += R"("})";
  return text;
}

std::vector<std::string> build_change_envelopes(std::span<const std::string> change_ids, std::int64_t ts,
                                                std::span<const std::uint8_t> notify_key) {
  std::vector<std::string> envelopes;
  envelopes.reserve(change_ids.size());
  // The whole batch shares one ts, yet each envelope has its own MAC because the id is part of the
  // signed text.
  for (const std::string& id : change_ids) envelopes.push_back(build_change_envelope(id, ts, notify_key));
  return envelopes;
}

std::optional<std::vector<std::uint8_t>> decode_lower_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  for (char c : text) {
    // Upper case is refused, so a given byte string has just one accepted spelling.
    if (!is_lower_hex(c)) return std::nullopt;
  }
  return from_hex(text);
}

bool hmac_sha256_verify_tag(std::span<const std::uint8_t> key, std::string_view message,
                            std::span<const std::uint8_t> tag) {
  // The length is settled first, so the constant-time comparison gets two 32-byte values.
  if (tag.size() != 32) return false;
  const crypto::Sha256Digest expected = crypto::hmac_sha256(key, text_bytes(message));
  return secure_equal(expected, tag);
}

std::optional<std::string> verify_change_envelope(std::string_view text,
                                                  std::span<const std::uint8_t> notify_key,
                                                  std::int64_t now_ms) {
  // Checked before parsing, so an oversized message costs no parse.
  if (text.size() > kMaxEnvelopeBytes) return std::nullopt;
  auto parsed = json::parse_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& envelope = *parsed;

  const json::Value* v = envelope.find("v");
  // An empty optional is unequal to 1, so a version that is a string or a fraction is refused here
  // too.
  if (v == nullptr || json_i64(v) != 1) return std::nullopt;
  const std::string* type = json_text(envelope, "type");
  if (type == nullptr || *type != "obj") return std::nullopt;
  const std::string* kind = json_text(envelope, "kind");
  if (kind == nullptr || *kind != "change") return std::nullopt;
  const std::string* id = json_text(envelope, "id");
  if (id == nullptr || !is_change_id(*id)) return std::nullopt;
  const std::optional<std::int64_t> ts = json_i64(envelope.find("ts"));
  if (!ts || *ts < 1) return std::nullopt;
  // A difference that overflows is far beyond the allowed skew.
  std::int64_t skew = 0;
  if (__builtin_sub_overflow(*ts, now_ms, &skew)) return std::nullopt;
  // The limit works both ways and is inclusive: 300000 ms early or late passes, 300001 does not.
  if (skew > kEnvelopeClockSkewMs || skew < -kEnvelopeClockSkewMs) return std::nullopt;
  const std::string* mac = json_text(envelope, "mac");
  if (mac == nullptr) return std::nullopt;
  const auto tag = decode_lower_hex(*mac);
  if (!tag || tag->size() != 32) return std::nullopt;
  // The message is rebuilt from the parsed id and ts, so white space or member order in the JSON
  // has no effect on the MAC.
  if (!hmac_sha256_verify_tag(notify_key, envelope_mac_message(*id, *ts), *tag)) return std::nullopt;
  return *id;
}

std::optional<std::string> change_id_from_object_name(std::string_view name) {
  // The suffix has 13 characters, so the full name must have 77. With that settled, substr below
  // takes exactly the part before the suffix.
  if (name.size() != 64 + kChangeSuffix.size() || !name.ends_with(kChangeSuffix)) return std::nullopt;
  const std::string_view id = name.substr(0, 64);
  if (!is_change_id(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace tarnix
