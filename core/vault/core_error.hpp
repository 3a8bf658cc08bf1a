// The one error type of the platform-neutral core and its two text forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnix {

// Declaration order is fixed: it is also the order of the text tables.
enum class CoreErrorKind : std::uint8_t {
  InvalidRecoveryCode,
  UnknownRecoveryWords,
  InvalidChecksum,
  InvalidEntropyLength,
  UnsupportedVaultVersion,
  VaultFileTooLarge,
  NotAVaultFile,
  ObjectTooLarge,
  SyncBudgetExceeded,
  JsonTooDeep,
  DuplicateVaultMetadata,
  SyncInvalidRevision,
  SyncMultipleVaults,
  SyncNoVault,
  SyncConflict,
  SyncUnavailable,
  InvalidS3Configuration,
  S3Unauthorized,
  S3BucketNotFound,
  S3HttpFailure,
  S3InvalidXml,
  Network,
  InvalidPairingFormat,
  UnsupportedPairingVersion,
  InvalidPairingPin,
  PairingPinRequired,
  WrongPairingPinOrCorrupted,
  InvalidRelayUrl,
  InvalidPin,
  WrongPin,
  PinCollision,
  DecoyNotConfigured,
  Crypto,
  Json,
  Io,
  Other,
};

inline constexpr std::size_t kCoreErrorKindCount = 36;

// The suffix of UnknownRecoveryWords when four or more words are unknown (U+2026).
inline constexpr std::string_view kUnknownWordsEllipsis = "\xE2\x80\xA6";

// A plain value: copyable, movable between threads. Which members carry data
// depends on `kind`:
//   InvalidS3Configuration, S3Unauthorized, S3BucketNotFound, Network, Other: `text`
//   Json: `text` is the JSON reader's message; Io: `text` is the system's message
//   S3HttpFailure: `status_code` and `text` (the message, possibly empty)
//   SyncBudgetExceeded: `text`, when not empty, is the title of the note whose
//     new changes alone pass what one sync run may take
//   UnknownRecoveryWords: `words`, `sample`, `suffix`, `count`
// The recovery words may be near-misses of a real recovery phrase, so they are
// wiped when the error is destroyed, when another error is assigned over it
// and, after a move, in the moved-from error (whose short texts would
// otherwise keep their bytes in place); they never appear in the debug form.
struct CoreError {
  CoreErrorKind kind = CoreErrorKind::Other;
  std::string text;
  std::uint16_t status_code = 0;
  std::vector<std::string> words;
  std::string sample;
  std::string suffix;
  std::size_t count = 0;

  CoreError() = default;
  explicit CoreError(CoreErrorKind k) : kind(k) {}
  CoreError(CoreErrorKind k, std::string t) : kind(k), text(std::move(t)) {}
  CoreError(const CoreError&) = default;
  CoreError(CoreError&& other) noexcept;
  CoreError& operator=(const CoreError& other);
  CoreError& operator=(CoreError&& other) noexcept;
  ~CoreError();

  static CoreError unknown_recovery_words(std::vector<std::string> unknown);
  static CoreError s3_http_failure(std::uint16_t status, std::string message);
  static CoreError json(std::string message) { return {CoreErrorKind::Json, std::move(message)}; }
  static CoreError io(std::string message) { return {CoreErrorKind::Io, std::move(message)}; }
  static CoreError io(const std::error_code& ec) { return {CoreErrorKind::Io, ec.message()}; }
  static CoreError other(std::string message) { return {CoreErrorKind::Other, std::move(message)}; }

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  // Zeroes the whole buffers of the recovery words and the sample.
  void wipe_words() noexcept;
};

// Appends the user text of the error (the only text a user ever sees).
void display_core_error(const CoreError& error, std::string& sink);
// Appends the developer form, used only in fatal-stop messages. Recovery words
// are replaced by a placeholder.
void debug_core_error(const CoreError& error, std::string& sink);

std::string core_error_text(const CoreError& error);
std::string core_error_debug_text(const CoreError& error);

// The variant's name, e.g. "WrongPin".
std::string_view core_error_kind_name(CoreErrorKind kind);

}  // namespace tarnix
