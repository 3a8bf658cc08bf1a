/*
 * Builds, moves, wipes and prints the core's errors. The kind of an error indexes two parallel
 * tables, one of names and one of fixed sentences; where the sentence is empty, display_core_error
 * puts the text together from the error's own data. Recovery words sit in `words` and `sample`,
 * which are zeroed on destruction, before an assignment and in the source of a move. The display
 * form shows the sample, while the debug form prints a placeholder for it.
 */
#include "core/vault/core_error.hpp"

#include <array>
#include <cstdio>

#include <openssl/crypto.h>

namespace tarnix {
namespace {

// Looked up by the numeric value of CoreErrorKind, so the order here and in kSentences must follow
// the enum. Too many entries fail to compile, but too few leave empty texts at the end, and two
// swapped entries go unnoticed.
constexpr std::array<std::string_view, kCoreErrorKindCount> kNames = {
    "InvalidRecoveryCode",
    "UnknownRecoveryWords",
    "InvalidChecksum",
    "InvalidEntropyLength",
    "UnsupportedVaultVersion",
    "VaultFileTooLarge",
    "NotAVaultFile",
    "ObjectTooLarge",
    "SyncBudgetExceeded",
    "JsonTooDeep",
    "DuplicateVaultMetadata",
    "SyncInvalidRevision",
    "SyncMultipleVaults",
    "SyncNoVault",
    "SyncConflict",
    "SyncUnavailable",
    "InvalidS3Configuration",
    "S3Unauthorized",
    "S3BucketNotFound",
    "S3HttpFailure",
    "S3InvalidXml",
    "Network",
    "InvalidPairingFormat",
    "UnsupportedPairingVersion",
    "InvalidPairingPin",
    "PairingPinRequired",
    "WrongPairingPinOrCorrupted",
    "InvalidRelayUrl",
    "InvalidPin",
    "WrongPin",
    "PinCollision",
    "DecoyNotConfigured",
    "Crypto",
    "Json",
    "Io",
    "Other",
};

// Fixed sentences; empty where the variant's text is built from its data.
constexpr std::array<std::string_view, kCoreErrorKindCount> kSentences = {
    "Enter all 12 recovery words, or a legacy 64-character recovery code.",
    "",
    "These 12 words did not pass the checksum check. Check the spelling and word order.",
    "Invalid recovery key data.",
    "This vault format is unsupported.",
    "This file is too large to be a Tarnixleaf vault.",
    "This file is not a Tarnixleaf vault. Choose a .tarnixvault file exported from Tarnixleaf.",
    "The encrypted file exceeds the supported size limit.",
    "Sync reached its download and processing limit.",
    "Vault metadata is too deeply nested.",
    "The vault contains duplicate metadata.",
    "An encrypted sync object is incomplete or damaged. Try again after the upload finishes.",
    "This S3 / R2 location contains a different Tarnixleaf vault. Use a bucket or prefix dedicated to this "
    "vault.",
    "This S3 / R2 location does not contain an encrypted Tarnixleaf vault yet.",
    "The local vault and the synced vault have different histories. Both copies are preserved.",
    "Sync storage is unavailable. Local changes are saved on this device.",
    "",
    "",
    "",
    "",
    "The S3 bucket returned an unreadable response.",
    "",
    "This QR code is not a valid Tarnixleaf pairing payload.",
    "This pairing QR code requires a newer version of Tarnixleaf.",
    "Enter a valid numeric pairing PIN (at least 4 digits).",
    "Enter the one-time pairing PIN to unlock this QR code.",
    "Wrong PIN or damaged pairing QR data.",
    "Enter a relay URL starting with wss://, or leave it blank to use the default relay.",
    "Enter a valid PIN (4 to 16 digits).",
    "Incorrect PIN. Try again.",
    "Main PIN and decoy PIN must be different.",
    "Decoy vault is not set up.",
    "Cryptographic operation failed.",
    "",
    "",
    "",
};

constexpr std::string_view kRedacted = "<redacted>";

// The whole buffer: a short text lives inside the string object, where a move
// or a shorter assignment leaves bytes after the new end.
void wipe(std::string& s) noexcept {
  // Cleansing leaves the length as it was, with zeros for characters, so the clear after it is
  // what makes the string empty.
  OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

// A quoted, escaped form of a text for the debug output.
void append_quoted(std::string& sink, std::string_view text) {
  sink += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        sink += "\\\"";
        break;
      case '\\':
        sink += "\\\\";
        break;
      case '\n':
        sink += "\\n";
        break;
      case '\r':
        sink += "\\r";
        break;
      case '\t':
        sink += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          sink += buf;
        } else {
          sink += c;
        }
    }
  }
  sink += '"';
}

}  // namespace

// Covers the two members that hold recovery words. The entries of `words` remain in the vector as
// empty strings.
void CoreError::wipe_words() noexcept {
  for (auto& w : words) wipe(w);
  wipe(sample);
}

CoreError::CoreError(CoreError&& other) noexcept
    : kind(other.kind),
      text(std::move(other.text)),
      status_code(other.status_code),
      words(std::move(other.words)),
      sample(std::move(other.sample)),
      suffix(std::move(other.suffix)),
      count(other.count) {
  // Moving the vector hands over its buffer, but a short sample is stored inside the string
  // object, so its characters can remain in `other` until they are wiped here.
  other.wipe_words();
}

CoreError& CoreError::operator=(const CoreError& other) {
  if (this != &other) {
    // The old words go first, since assigning over them could free or shorten their buffers with
    // the characters still inside. The self-check above keeps an assignment to itself from erasing
    // the very words it is to keep.
    wipe_words();
    kind = other.kind;
    text = other.text;
    status_code = other.status_code;
    words = other.words;
    sample = other.sample;
    suffix = other.suffix;
    count = other.count;
  }
  return *this;
}

CoreError& CoreError::operator=(CoreError&& other) noexcept {
  if (this != &other) {
    wipe_words();
    kind = other.kind;
    text = std::move(other.text);
    status_code = other.status_code;
    words = std::move(other.words);
    sample = std::move(other.sample);
    suffix = std::move(other.suffix);
    count = other.count;
    // Needed for the same reason as in the move constructor: a moved-from short string may still
    // hold its characters.
    other.wipe_words();
  }
  return *this;
}

CoreError::~CoreError() {
  // Runs before the members' own destructors, while the buffers can still be reached.
  wipe_words();
}

CoreError CoreError::unknown_recovery_words(std::vector<std::string> unknown) {
  CoreError e(CoreErrorKind::UnknownRecoveryWords);
  // The count and the suffix are both taken from `unknown` before it is moved into `words`, which
  // leaves it empty.
  e.count = unknown.size();
  std::size_t sample_size = 0;  // reserved so that growing leaves no unwiped copy behind
  // Two more bytes for each word cover the separator: "foo" and "barn" reserve 3+2+4+2 = 11 bytes,
  // and "foo, barn" needs 9.
  for (std::size_t i = 0; i < unknown.size() && i < 3; ++i) sample_size += unknown[i].size() + 2;
  e.sample.reserve(sample_size);
  for (std::size_t i = 0; i < unknown.size() && i < 3; ++i) {
    if (i > 0) e.sample += ", ";
    e.sample += unknown[i];
  }
  // Three words fit the sample whole, so the ellipsis appears only from the fourth on, when some
  // are left out.
  if (unknown.size() >= 4) e.suffix = std::string(kUnknownWordsEllipsis);
  e.words = std::move(unknown);
  return e;
}

// An empty message is allowed; display_core_error then words the error around the status alone.
CoreError CoreError::s3_http_failure(std::uint16_t status, std::string message) {
  CoreError e(CoreErrorKind::S3HttpFailure, std::move(message));
  e.status_code = status;
  return e;
}

std::string_view core_error_kind_name(CoreErrorKind kind) {
  // The index is not checked, so `kind` must be a declared enumerator.
  return kNames[static_cast<std::size_t>(kind)];
}

// Appends to `sink` and keeps what it already holds. A kind whose entry in kSentences is empty
// needs a case of its own here, or it would print nothing.
void display_core_error(const CoreError& error, std::string& sink) {
  switch (error.kind) {
    case CoreErrorKind::UnknownRecoveryWords:
      sink += "Unrecognized recovery ";
      // Goes by the number of all unknown words, not of those in the sample.
      sink += error.count == 1 ? "word" : "words";
      sink += ": ";
      sink += error.sample;
      sink += error.suffix;
      sink += '.';
      return;
    case CoreErrorKind::InvalidS3Configuration:
    case CoreErrorKind::S3Unauthorized:
    case CoreErrorKind::S3BucketNotFound:
    case CoreErrorKind::Network:
    case CoreErrorKind::Other:
      sink += error.text;
      return;
    case CoreErrorKind::S3HttpFailure:
      // Status 404 with the text "gone" gives "S3 error (404): gone"; without a text it gives "S3
      // request failed (HTTP 404)."
      if (!error.text.empty()) {
        sink += "S3 error (";
        sink += std::to_string(error.status_code);
        sink += "): ";
        sink += error.text;
      } else {
        sink += "S3 request failed (HTTP ";
        sink += std::to_string(error.status_code);
        sink += ").";
      }
      return;
    case CoreErrorKind::Json:
      sink += "JSON error: ";
      sink += error.text;
      return;
    case CoreErrorKind::Io:
      sink += "I/O error: ";
      sink += error.text;
      return;
    case CoreErrorKind::ObjectTooLarge:
      sink += kSentences[static_cast<std::size_t>(error.kind)];
      // The title is optional: without one the fixed sentence stands alone.
      if (!error.text.empty()) {
        // The note whose change is too large to store: what makes it smaller.
        sink += " \xE2\x80\x9C";
        sink += error.text;
        sink +=
            "\xE2\x80\x9D is too large to sync; delete some of its older versions (History, then Delete "
            "version) or its largest attachments.";
      }
      return;
    case CoreErrorKind::SyncBudgetExceeded:
      sink += kSentences[static_cast<std::size_t>(error.kind)];
      if (!error.text.empty()) {
        // The note whose new changes alone pass what one run may take.
        sink += " \xE2\x80\x9C";
        sink += error.text;
        sink += "\xE2\x80\x9D has more new changes than one sync run can take.";
      }
      return;
    default:
      sink += kSentences[static_cast<std::size_t>(error.kind)];
  }
}

// Starts with the kind's name and adds only the data chosen for that kind. Two unknown words give:
// UnknownRecoveryWords { words: <redacted>, sample: <redacted>, suffix: "", count: 2 }.
void debug_core_error(const CoreError& error, std::string& sink) {
  sink += core_error_kind_name(error.kind);
  switch (error.kind) {
    case CoreErrorKind::UnknownRecoveryWords:
      sink += " { words: ";
      sink += kRedacted;
      sink += ", sample: ";
      sink += kRedacted;
      sink += ", suffix: ";
      // The suffix holds no word, so it can be shown; it tells only whether the sample was cut
      // short.
      append_quoted(sink, error.suffix);
      sink += ", count: ";
      sink += std::to_string(error.count);
      sink += " }";
      return;
    case CoreErrorKind::S3HttpFailure:
      sink += " { status_code: ";
      sink += std::to_string(error.status_code);
      sink += ", message: ";
      append_quoted(sink, error.text);
      sink += " }";
      return;
    case CoreErrorKind::InvalidS3Configuration:
    case CoreErrorKind::S3Unauthorized:
    case CoreErrorKind::S3BucketNotFound:
    case CoreErrorKind::Network:
    case CoreErrorKind::Json:
    case CoreErrorKind::Io:
    case CoreErrorKind::Other:
      sink += '(';
      // Quoting turns a line break in the text into \n, so the debug form stays on one line.
      append_quoted(sink, error.text);
      sink += ')';
      return;
    case CoreErrorKind::ObjectTooLarge:
    case CoreErrorKind::SyncBudgetExceeded:
      // The text is a note's title: note text stays out of the debug form.
      if (!error.text.empty()) {
        sink += '(';
        sink += kRedacted;
        sink += ')';
      }
      return;
    default:
      // Other kinds print their name alone. A new kind that carries data shows none of it until it
      // gets a case here.
      return;
  }
}

// For UnknownRecoveryWords the result contains up to three of the words as typed;
// core_error_debug_text is the form that leaves them out.
std::string core_error_text(const CoreError& error) {
  std::string s;
  display_core_error(error, s);
  return s;
}

std::string core_error_debug_text(const CoreError& error) {
  std::string s;
  debug_core_error(error, s);
  return s;
}

}  // namespace tarnix
