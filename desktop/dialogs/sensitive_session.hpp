#pragma once
// What the security-details window shows: the three kinds of session behind
// it, the view the page renders (built fresh from the session each time) and
// its JSON form. Every secret lives in zeroing storage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/vault_id.hpp"
#include "core/s3/settings_records.hpp"
#include "core/util/random.hpp"
#include "core/util/secure.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::desktop {

inline constexpr std::uint32_t kSensitiveAutoHideSeconds = 60;

struct SaveRecoverySession {
  std::vector<SecureString> words;
  SecureString phrase;  // the words joined by single spaces
  std::string fingerprint;
  std::array<std::size_t, 2> spot_positions{};  // 0-based, ascending
};

struct RevealRecoverySession {
  SecureString secret_text;  // the words joined, else the legacy code, else empty
  std::string fingerprint;
  std::optional<std::vector<SecureString>> words;
  std::optional<SecureString> legacy_code;
  std::uint32_t auto_hide_seconds = kSensitiveAutoHideSeconds;
};

struct PairingSession {
  S3SyncConfig settings;
  SecureString secret_access_key;
  std::optional<SecureString> exported_pin;  // set once a PIN-sealed image was saved
  json::VaultId vault_id;
  std::uint32_t auto_hide_seconds = kSensitiveAutoHideSeconds;
  std::optional<VaultKey> vault_key;
  bool full_mode = false;  // only ever true while a vault key is present
};

using SensitiveSession = std::variant<SaveRecoverySession, RevealRecoverySession, PairingSession>;

struct SaveRecoveryDisplay {
  std::vector<SecureString> words;
  std::string fingerprint;
  std::optional<SecureString> qr_data_url;
  std::array<std::size_t, 2> spot_positions{};
};
struct RevealRecoveryDisplay {
  std::optional<std::vector<SecureString>> words;
  std::optional<SecureString> legacy_code;
  std::string fingerprint;
  std::optional<SecureString> qr_data_url;
  std::uint32_t auto_hide_seconds = kSensitiveAutoHideSeconds;
};
struct PairingQrDisplay {
  bool is_full_mode = false;
  std::optional<SecureString> qr_data_url;
  std::optional<SecureString> formatted_pin;
  std::uint32_t auto_hide_seconds = kSensitiveAutoHideSeconds;
  std::optional<std::string> error_message;
};
using SensitiveDisplay = std::variant<SaveRecoveryDisplay, RevealRecoveryDisplay, PairingQrDisplay>;

// The words joined by single spaces.
SecureString join_words(const std::vector<SecureString>& words);

SaveRecoverySession make_save_recovery_session(std::vector<SecureString> words, std::string fingerprint,
                                               RandomSource& random);
RevealRecoverySession make_reveal_recovery_session(std::optional<std::vector<SecureString>> words,
                                                   std::optional<SecureString> legacy_code,
                                                   std::string fingerprint);
PairingSession make_pairing_session(json::VaultId vault_id, std::optional<VaultKey> vault_key,
                                    S3SyncConfig settings, SecureString secret_access_key, bool start_full);

// The window title of each session kind.
std::string_view sensitive_window_title(const SensitiveSession& session);

SensitiveDisplay build_sensitive_display(const SensitiveSession& session);

// "data:image/png;base64,..." of the text as a QR code; none when it cannot be rendered.
std::optional<SecureString> make_qr_data_url(std::string_view text, std::uint32_t pixels_per_module);

// Two distinct word positions, the smaller first, drawn from the bytes of a
// random version-4 UUID.
std::array<std::size_t, 2> pick_spot_positions(std::size_t word_count, RandomSource& random);

// JSON of the view, "null" when absent. The text holds secrets: callers
// write it into zeroing storage where they can.
void write_sensitive_display_json(const std::optional<SensitiveDisplay>& view, std::string& out);

}  // namespace tarnix::desktop
