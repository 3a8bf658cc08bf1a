/*
 * Turns bucket settings, and in full mode the vault key, into one line of text and back. Writing
 * normalises the settings into an InnerDocument and renders it as canonical JSON, which is either
 * base64-encoded behind a mode prefix or first encrypted under a key derived from the PIN and
 * wrapped in a SealedDocument. Reading goes by prefix: plain bodies are parsed at once, while
 * sealed ones are checked and kept as text until open_pairing_payload gets a PIN. Both ways end in
 * parse_inner_document.
 */
#include "core/pairing/pairing_text.hpp"

#include <algorithm>

#include "core/json/base64.hpp"
#include "core/json/writer.hpp"
#include "core/labels.hpp"
#include "core/pairing/pairing_documents.hpp"
#include "core/pairing/pairing_pin.hpp"
#include "core/s3/s3_settings.hpp"
#include "core/util/crypto.hpp"
#include "core/util/random.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

constexpr std::uint32_t kDocumentVersion = 2;
// kPairingPrefix has 19 characters; "full:" and "sync:" add 5, "sealed:" adds 7. The sums also
// serve as offsets to the body, so they must change along with the prefix.
constexpr std::size_t kPlainPrefixLength = 24;   // prefix + "full:" / "sync:"
constexpr std::size_t kSealedPrefixLength = 26;  // prefix + "sealed:"

CoreError format_error() {
  return CoreError(CoreErrorKind::InvalidPairingFormat);
}

// Covers the capacity, not just the size, so characters left over from a longer earlier content go
// too.
void wipe(std::string& text) noexcept {
  secure_zero(text.data(), text.capacity());
  text.clear();
}

void wipe(std::vector<std::uint8_t>& bytes) noexcept {
  secure_zero(bytes.data(), bytes.capacity());
  bytes.clear();
}

// Associated data of the GCM seal. It binds the mode, which stands unencrypted in the sealed
// document, to the ciphertext: changing "sync" to "full" there makes opening fail.
std::string pairing_aad(PairingMode mode) {
  std::string aad(labels::kPairingAadLabel);
  aad += pairing_mode_word(mode);
  return aad;
}

// The canonical text of a document value, moved into secure storage. The
// text is written into room reserved for the longest escaping of its strings,
// so no partial copy of a secret is freed unzeroed by a reallocation.
SecureBytes canonical_bytes(const json::Value& value, std::size_t text_size) {
  std::string text;
  text.reserve(512 + 6 * text_size);
  json::write_canonical_json(value, false, text);
  SecureBytes out = secure_bytes(text_bytes(text));
  wipe(text);
  return out;
}

std::string_view trimmed(std::string_view text) {
  return unicode::trim_white_space(text);
}

// The settings as the pairing document carries them.
S3WireConfig normalised_wire_config(const S3SyncConfig& config, std::string_view secret) {
  S3WireConfig wire;
  wire.endpoint = s3_endpoint_url(config);
  wire.region = s3_signing_region(config);
  wire.bucket = s3_bucket_name(config);
  // White space goes before the slashes: " /photos/2024/ " becomes "photos/2024", and "/" becomes
  // empty.
  std::string_view prefix = trimmed(config.prefix);
  while (!prefix.empty() && prefix.front() == '/') prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  wire.prefix = std::string(prefix);
  wire.path_style = config.path_style;
  wire.access_key_id = std::string(trimmed(config.access_key_id));
  wire.secret_access_key = SecureString(secret);
  if (config.soft_quota_bytes && *config.soft_quota_bytes > 0)
    wire.soft_quota_bytes = config.soft_quota_bytes;
  if (config.notify_url) {
    const std::string_view notify = trimmed(*config.notify_url);
    if (!notify.empty()) wire.notify_url = std::string(notify);
  }
  return wire;
}

// A sealed document read and checked, with its byte members decoded.
struct SealedParts {
  PairingMode mode = PairingMode::Sync;
  std::uint32_t iterations = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> ciphertext;
};

// Runs the checks that need no PIN, so a malformed sealed text is refused before any key
// derivation. parse_pairing_text uses just the mode of the result; open_pairing_payload uses all
// of it.
std::expected<SealedParts, CoreError> read_sealed_parts(std::string_view body) {
  const std::optional<SecureBytes> bytes = decode_pairing_base64(body);
  if (!bytes) return std::unexpected(format_error());
  auto document = read_sealed_document(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
  if (!document) return std::unexpected(format_error());
  // Tested before the remaining members, so a readable document of another version is reported as
  // such rather than as malformed.
  if (document->v != kDocumentVersion)
    return std::unexpected(CoreError(CoreErrorKind::UnsupportedPairingVersion));
  SealedParts parts;
  const std::optional<PairingMode> mode = parse_pairing_mode(document->mode);
  if (!mode) return std::unexpected(format_error());
  parts.mode = *mode;
  // Bounds the work a text can demand: at most 1,000,000 rounds, five times what sealing writes.
  if (document->iter < kPairingMinIterations || document->iter > kPairingMaxIterations) {
    return std::unexpected(format_error());
  }
  parts.iterations = document->iter;
  auto salt = json::decode_base64_strict(document->salt);
  auto nonce = json::decode_base64_strict(document->nonce);
  auto ciphertext = json::decode_base64_strict(document->ciphertext);
  if (!salt || !nonce || !ciphertext || salt->size() != kPairingSaltSize ||
      nonce->size() != kPairingNonceSize || ciphertext->size() <= crypto::kGcmTagSize) {
    return std::unexpected(format_error());
  }
  parts.salt = std::move(*salt);
  parts.nonce = std::move(*nonce);
  parts.ciphertext = std::move(*ciphertext);
  return parts;
}

// The size test comes first, which keeps both substr offsets (19 and 23) inside the text. An empty
// body passes here and is refused later by decode_pairing_base64.
bool has_plain_prefix(std::string_view text, std::string_view word) {
  return text.size() >= kPlainPrefixLength && text.starts_with(kPairingPrefix) &&
         text.substr(kPairingPrefix.size()).starts_with(word) &&
         text.substr(kPairingPrefix.size() + word.size()).starts_with(':');
}

bool has_sealed_prefix(std::string_view text) {
  return text.size() >= kSealedPrefixLength && text.starts_with(kPairingPrefix) &&
         text.substr(kPairingPrefix.size()).starts_with("sealed:");
}

}  // namespace

std::string_view pairing_mode_word(PairingMode mode) {
  return mode == PairingMode::Full ? "full" : "sync";
}

std::optional<PairingMode> parse_pairing_mode(std::string_view word) {
  if (word == "full") return PairingMode::Full;
  if (word == "sync") return PairingMode::Sync;
  return std::nullopt;
}

// Maps both alphabets onto the standard one and restores the padding, then leaves the verdict to
// the strict decoder: a 6-character body gets "==", an 8-character one nothing. The decoder's own
// buffer is wiped, as a plain body holds secrets.
std::optional<SecureBytes> decode_pairing_base64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  SecureString standard(text);
  for (char& c : standard.storage()) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.storage().push_back('=');
  auto decoded = json::decode_base64_strict(standard.view());
  if (!decoded) return std::nullopt;
  SecureBytes out = secure_bytes(*decoded);
  wipe(*decoded);
  return out;
}

std::string encode_pairing_base64(std::span<const std::uint8_t> bytes) {
  return json::encode_base64url(bytes, false);
}

std::expected<SecureBytes, CoreError> encode_pairing_payload(PairingMode mode, const json::VaultId& vault_id,
                                                             const VaultKey* vault_key,
                                                             const S3SyncConfig& config,
                                                             std::string_view secret_access_key) {
  // Only full mode needs a key; one passed in sync mode is ignored, not refused.
  if (mode == PairingMode::Full && vault_key == nullptr) return std::unexpected(format_error());
  InnerDocument document;
  document.v = kDocumentVersion;
  document.vault_id = vault_id.to_lower();
  if (mode == PairingMode::Full) {
    std::string key_text = json::encode_base64(vault_key->bytes());
    document.vault_key = SecureString(key_text);
    wipe(key_text);
  }
  document.s3 = normalised_wire_config(config, secret_access_key);
  if (document.s3.endpoint.empty() || document.s3.bucket.empty() || document.s3.access_key_id.empty() ||
      document.s3.secret_access_key.empty()) {
    return std::unexpected(format_error());
  }
  const S3WireConfig& s3 = document.s3;
  // Feeds the reservation in canonical_bytes. A string member added to the document has to be
  // counted here too, or the buffer could be reallocated and a copy of the secrets freed unzeroed.
  const std::size_t text_size =
      document.vault_id.size() + (document.vault_key ? document.vault_key->size() : 0) + s3.endpoint.size() +
      s3.region.size() + s3.bucket.size() + s3.prefix.size() + s3.access_key_id.size() +
      s3.secret_access_key.size() + (s3.notify_url ? s3.notify_url->size() : 0);
  json::Value value = inner_document_to_value(document);
  SecureBytes bytes = canonical_bytes(value, text_size);
  // Has to follow canonical_bytes, because it zeroes the secrets in the very value that the text
  // is written from.
  scrub_inner_document_value(value);
  return bytes;
}

std::expected<SecureString, CoreError> build_pairing_payload(PairingMode mode, const json::VaultId& vault_id,
                                                             const VaultKey* vault_key,
                                                             const S3SyncConfig& config,
                                                             std::string_view secret_access_key) {
  auto bytes = encode_pairing_payload(mode, vault_id, vault_key, config, secret_access_key);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string body = encode_pairing_base64(*bytes);
  SecureString text;
  text.storage().reserve(kPlainPrefixLength + body.size());
  text.storage().append(kPairingPrefix);
  text.storage().append(pairing_mode_word(mode));
  text.storage().push_back(':');
  text.storage().append(body);
  wipe(body);
  return text;
}

std::expected<std::string, CoreError> seal_pairing_payload(PairingMode mode, const json::VaultId& vault_id,
                                                           const VaultKey* vault_key,
                                                           const S3SyncConfig& config,
                                                           std::string_view secret_access_key,
                                                           std::string_view pin) {
  std::array<std::uint8_t, kPairingSaltSize> salt{};
  std::array<std::uint8_t, kPairingNonceSize> nonce{};
  fill_random(salt);
  fill_random(nonce);
  return seal_pairing_document(mode, vault_id, vault_key, config, secret_access_key, pin, salt, nonce);
}

// The PIN is reduced to its digits first, so "123 456" and "123456" seal alike. The same PIN and
// salt give the same key, and GCM must not see a nonce twice under one key, so both are to be
// drawn anew for each seal, as seal_pairing_payload does.
std::expected<std::string, CoreError> seal_pairing_document(
    PairingMode mode, const json::VaultId& vault_id, const VaultKey* vault_key, const S3SyncConfig& config,
    std::string_view secret_access_key, std::string_view pin, std::span<const std::uint8_t> salt,
    std::span<const std::uint8_t> nonce) {
  const SecureString digits = normalize_pairing_pin(pin);
  // Four digits are the least taken here and in open_pairing_payload; the two limits have to
  // agree, or a text could be sealed that cannot be opened.
  if (digits.size() < 4) return std::unexpected(CoreError(CoreErrorKind::InvalidPairingPin));
  if (salt.size() != kPairingSaltSize || nonce.size() != kPairingNonceSize) {
    return std::unexpected(format_error());
  }
  auto plain = encode_pairing_payload(mode, vault_id, vault_key, config, secret_access_key);
  if (!plain) return std::unexpected(std::move(plain.error()));
  const SecureBytes key =
      crypto::pbkdf2_sha256(digits.bytes(), salt, kPairingSealIterations, crypto::kAesKeySize);
  const std::string aad = pairing_aad(mode);
  const std::vector<std::uint8_t> ciphertext = crypto::aes256gcm_seal(key, nonce, text_bytes(aad), *plain);

  SealedDocument document;
  document.v = kDocumentVersion;
  document.mode = std::string(pairing_mode_word(mode));
  // Opening derives the key with the count in the document, not with the constant, so texts sealed
  // with another count stay readable while it lies within the minimum and maximum.
  document.iter = kPairingSealIterations;
  document.salt = json::encode_base64(salt);
  document.nonce = json::encode_base64(nonce);
  document.ciphertext = json::encode_base64(ciphertext);
  std::string document_text;
  json::write_canonical_json(sealed_document_to_value(document), false, document_text);
  std::string text(kPairingPrefix);
  text += "sealed:";
  text += encode_pairing_base64(text_bytes(document_text));
  return text;
}

// Common end of both reading paths. The mode comes from outside the document, and the presence of
// a vault key has to match it: full without a key and sync with one are both refused.
std::expected<PairingPayload, CoreError> parse_inner_document(std::span<const std::uint8_t> bytes,
                                                              PairingMode mode) {
  auto document = read_inner_document(bytes);
  if (!document) return std::unexpected(format_error());
  if (document->v != kDocumentVersion)
    return std::unexpected(CoreError(CoreErrorKind::UnsupportedPairingVersion));
  auto vault_id = json::VaultId::parse(trimmed(document->vault_id));
  if (!vault_id) return std::unexpected(format_error());

  PairingPayload payload;
  payload.vault_id = *vault_id;
  payload.mode = mode;
  if (mode == PairingMode::Full) {
    if (!document->vault_key) return std::unexpected(format_error());
    auto key = json::decode_base64_strict(document->vault_key->view());
    if (!key) return std::unexpected(format_error());
    // The fixed-size span below requires exactly this many bytes, so the length has to be tested
    // before it is built.
    if (key->size() != VaultKey::kSize) {
      wipe(*key);
      return std::unexpected(format_error());
    }
    payload.vault_key.emplace(std::span<const std::uint8_t, VaultKey::kSize>(key->data(), VaultKey::kSize));
    wipe(*key);
  } else if (document->vault_key) {
    return std::unexpected(format_error());
  }

  payload.config = sync_config_of(document->s3);
  // The same four members that encode_pairing_payload insists on. The trimming serves the test
  // alone; the payload keeps the settings as carried.
  if (s3_endpoint_url(payload.config).empty() || trimmed(document->s3.bucket).empty() ||
      trimmed(document->s3.access_key_id).empty() || document->s3.secret_access_key.empty()) {
    return std::unexpected(format_error());
  }
  payload.secret_access_key = document->s3.secret_access_key;
  return payload;
}

std::expected<PairingPayload, CoreError> decode_plain_pairing_payload(std::string_view body,
                                                                      PairingMode mode) {
  const std::optional<SecureBytes> bytes = decode_pairing_base64(body);
  if (!bytes) return std::unexpected(format_error());
  return parse_inner_document(std::span<const std::uint8_t>(bytes->data(), bytes->size()), mode);
}

// A bad body under a known prefix is an error at once; no other form is tried. For a sealed text
// the decoded parts are dropped and the trimmed line is kept, to be read again with the PIN.
std::expected<ParsedPairingText, CoreError> parse_pairing_text(std::string_view text) {
  const std::string_view line = trimmed(text);
  if (line.size() < kPlainPrefixLength) return std::unexpected(format_error());
  for (const PairingMode mode : {PairingMode::Full, PairingMode::Sync}) {
    if (has_plain_prefix(line, pairing_mode_word(mode))) {
      auto payload = decode_plain_pairing_payload(line.substr(kPlainPrefixLength), mode);
      if (!payload) return std::unexpected(std::move(payload.error()));
      return ParsedPairingText(std::in_place_type<PairingPayload>, std::move(*payload));
    }
  }
  if (has_sealed_prefix(line)) {
    auto parts = read_sealed_parts(line.substr(kSealedPrefixLength));
    if (!parts) return std::unexpected(std::move(parts.error()));
    return ParsedPairingText(std::in_place_type<SealedPairingText>,
                             SealedPairingText{std::string(line), parts->mode});
  }
  return std::unexpected(format_error());
}

// Parses before looking at the PIN, so a malformed text is reported without asking for one, and a
// PIN given with a plain text is ignored.
std::expected<PairingPayload, CoreError> open_pairing_payload(std::string_view text,
                                                              std::optional<std::string_view> pin) {
  auto parsed = parse_pairing_text(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (auto* payload = std::get_if<PairingPayload>(&*parsed)) return std::move(*payload);

  // No digits at all ("", "abc" or no PIN) means a PIN is still required; one to three digits make
  // it invalid.
  const SecureString digits = normalize_pairing_pin(pin.value_or(std::string_view{}));
  if (digits.empty()) return std::unexpected(CoreError(CoreErrorKind::PairingPinRequired));
  if (digits.size() < 4) return std::unexpected(CoreError(CoreErrorKind::InvalidPairingPin));

  const std::string_view line = trimmed(text);
  auto parts = read_sealed_parts(line.substr(kSealedPrefixLength));
  if (!parts) return std::unexpected(std::move(parts.error()));
  const SecureBytes key =
      crypto::pbkdf2_sha256(digits.bytes(), parts->salt, parts->iterations, crypto::kAesKeySize);
  const std::string aad = pairing_aad(parts->mode);
  const std::optional<SecureBytes> plain =
      crypto::aes256gcm_open(key, parts->nonce, text_bytes(aad), parts->ciphertext);
  // A failed tag check cannot tell a wrong PIN from altered data, hence one error for both.
  if (!plain) return std::unexpected(CoreError(CoreErrorKind::WrongPairingPinOrCorrupted));
  return parse_inner_document(std::span<const std::uint8_t>(plain->data(), plain->size()), parts->mode);
}

// A true result promises only the prefix and a minimum length; the body can still fail in
// parse_pairing_text.
bool is_pairing_payload(std::string_view text) {
  const std::string_view line = trimmed(text);
  return has_plain_prefix(line, "full") || has_plain_prefix(line, "sync") || has_sealed_prefix(line);
}

}  // namespace tarnix
