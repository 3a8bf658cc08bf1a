#pragma once
// The pairing text: one line that carries a vault's bucket settings (and, in
// full mode, its vault key) to a second device, plain or sealed under a
// one-time pairing PIN.
//
//   tarnixleaf-sync:v2:full:<body>     plain, with the vault key
//   tarnixleaf-sync:v2:sync:<body>     plain, without it
//   tarnixleaf-sync:v2:sealed:<body>   sealed (PBKDF2 + AES-256-GCM)
//
// The body is URL-safe base64 without padding of a canonical JSON document.
// Every operation is a pure function; the PIN ones cost 200,000 PBKDF2 rounds
// and never run on the window thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/vault_id.hpp"
#include "core/s3/settings_records.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix {

inline constexpr std::string_view kPairingPrefix = "tarnixleaf-sync:v2:";
inline constexpr std::uint32_t kPairingSealIterations = 200'000;
inline constexpr std::uint32_t kPairingMinIterations = 10'000;
inline constexpr std::uint32_t kPairingMaxIterations = 1'000'000;
inline constexpr std::size_t kPairingSaltSize = 16;
inline constexpr std::size_t kPairingNonceSize = 12;

enum class PairingMode : std::uint8_t { Full, Sync };

std::string_view pairing_mode_word(PairingMode mode);
// Exact, case-sensitive: "full" or "sync".
std::optional<PairingMode> parse_pairing_mode(std::string_view word);

// The decoded content of a pairing text. The vault key is zeroed on release.
struct PairingPayload {
  S3SyncConfig config;  // as carried, not normalised again
  SecureString secret_access_key;
  json::VaultId vault_id;
  PairingMode mode = PairingMode::Sync;
  std::optional<VaultKey> vault_key;  // full mode only
};

struct SealedPairingText {
  std::string text;  // trimmed
  PairingMode mode = PairingMode::Sync;
};

// Plain texts decode at once; sealed ones need a PIN.
using ParsedPairingText = std::variant<PairingPayload, SealedPairingText>;

// The canonical InnerDocument bytes (secret: they hold the bucket secret and
// possibly the vault key).
std::expected<SecureBytes, CoreError> encode_pairing_payload(PairingMode mode, const json::VaultId& vault_id,
                                                             const VaultKey* vault_key,
                                                             const S3SyncConfig& config,
                                                             std::string_view secret_access_key);

// The plain text of the on-screen QR code.
std::expected<SecureString, CoreError> build_pairing_payload(PairingMode mode, const json::VaultId& vault_id,
                                                             const VaultKey* vault_key,
                                                             const S3SyncConfig& config,
                                                             std::string_view secret_access_key);

// Sealed text with a fresh random salt and nonce.
std::expected<std::string, CoreError> seal_pairing_payload(PairingMode mode, const json::VaultId& vault_id,
                                                           const VaultKey* vault_key,
                                                           const S3SyncConfig& config,
                                                           std::string_view secret_access_key,
                                                           std::string_view pin);

// Deterministic for a given salt (16 bytes) and nonce (12 bytes).
std::expected<std::string, CoreError> seal_pairing_document(
    PairingMode mode, const json::VaultId& vault_id, const VaultKey* vault_key, const S3SyncConfig& config,
    std::string_view secret_access_key, std::string_view pin, std::span<const std::uint8_t> salt,
    std::span<const std::uint8_t> nonce);

// Tells plain from sealed text without a PIN.
std::expected<ParsedPairingText, CoreError> parse_pairing_text(std::string_view text);

// Any pairing text to its content; the PIN is needed only for a sealed text.
std::expected<PairingPayload, CoreError> open_pairing_payload(std::string_view text,
                                                              std::optional<std::string_view> pin);

std::expected<PairingPayload, CoreError> decode_plain_pairing_payload(std::string_view body,
                                                                      PairingMode mode);
std::expected<PairingPayload, CoreError> parse_inner_document(std::span<const std::uint8_t> bytes,
                                                              PairingMode mode);

// Looks only at the beginning of the trimmed text.
bool is_pairing_payload(std::string_view text);

// URL-safe or standard alphabet, padded or not (even mixed); none on any fault.
std::optional<SecureBytes> decode_pairing_base64(std::string_view text);
// URL-safe alphabet, no padding.
std::string encode_pairing_base64(std::span<const std::uint8_t> bytes);

}  // namespace tarnix
