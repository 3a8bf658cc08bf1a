/*
 * Fixes the wording that users see for each error kind and the separate debug form. Errors are
 * built either from a kind, with or without a message, or by a factory that fills in fields such
 * as the word list or the status code. core_error_text then chooses between a fixed sentence, the
 * message itself and a sentence made from the fields. The debug form names the kind and its fields
 * but must leave recovery words out.
 */
#include "core/vault/core_error.hpp"

#include <gtest/gtest.h>

namespace tarnix {
namespace {

using K = CoreErrorKind;

// One row of the table below: an error and the full text it must give.
struct TextCase {
  CoreError error;
  std::string_view text;
};

TEST(CoreError, UserTextOfEveryVariant) {
  // The rows must stay in the order in which the kinds are declared, because the loop below
  // compares each row's index with the value of its kind. A new kind needs a row at the same
  // place.
  const std::vector<TextCase> cases = {
      {CoreError(K::InvalidRecoveryCode),
       "Enter all 12 recovery words, or a legacy 64-character recovery code."},
      {CoreError::unknown_recovery_words({"abc"}), "Unrecognized recovery word: abc."},
      {CoreError(K::InvalidChecksum),
       "These 12 words did not pass the checksum check. Check the spelling and word order."},
      {CoreError(K::InvalidEntropyLength), "Invalid recovery key data."},
      {CoreError(K::UnsupportedVaultVersion), "This vault format is unsupported."},
      {CoreError(K::VaultFileTooLarge), "This file is too large to be a Tarnixleaf vault."},
      {CoreError(K::NotAVaultFile),
       "This file is not a Tarnixleaf vault. Choose a .tarnixvault file exported from Tarnixleaf."},
      {CoreError(K::ObjectTooLarge), "The encrypted file exceeds the supported size limit."},
      {CoreError(K::SyncBudgetExceeded), "Sync reached its download and processing limit."},
      {CoreError(K::JsonTooDeep), "Vault metadata is too deeply nested."},
      {CoreError(K::DuplicateVaultMetadata), "The vault contains duplicate metadata."},
      {CoreError(K::SyncInvalidRevision),
       "An encrypted sync object is incomplete or damaged. Try again after the upload finishes."},
      {CoreError(K::SyncMultipleVaults),
       "This S3 / R2 location contains a different Tarnixleaf vault. Use a bucket or prefix dedicated to "
       "this vault."},
      {CoreError(K::SyncNoVault),
       "This S3 / R2 location does not contain an encrypted Tarnixleaf vault yet."},
      {CoreError(K::SyncConflict),
       "The local vault and the synced vault have different histories. Both copies are preserved."},
      {CoreError(K::SyncUnavailable), "Sync storage is unavailable. Local changes are saved on this device."},
      {CoreError(K::InvalidS3Configuration, "Bucket name is required."), "Bucket name is required."},
      {CoreError(K::S3Unauthorized, "Access denied"), "Access denied"},
      {CoreError(K::S3BucketNotFound, "No such bucket"), "No such bucket"},
      {CoreError::s3_http_failure(503, "Slow Down"), "S3 error (503): Slow Down"},
      {CoreError(K::S3InvalidXml), "The S3 bucket returned an unreadable response."},
      {CoreError(K::Network, "connection refused"), "connection refused"},
      {CoreError(K::InvalidPairingFormat), "This QR code is not a valid Tarnixleaf pairing payload."},
      {CoreError(K::UnsupportedPairingVersion),
       "This pairing QR code requires a newer version of Tarnixleaf."},
      {CoreError(K::InvalidPairingPin), "Enter a valid numeric pairing PIN (at least 4 digits)."},
      {CoreError(K::PairingPinRequired), "Enter the one-time pairing PIN to unlock this QR code."},
      {CoreError(K::WrongPairingPinOrCorrupted), "Wrong PIN or damaged pairing QR data."},
      {CoreError(K::InvalidRelayUrl),
       "Enter a relay URL starting with wss://, or leave it blank to use the default relay."},
      {CoreError(K::InvalidPin), "Enter a valid PIN (4 to 16 digits)."},
      {CoreError(K::WrongPin), "Incorrect PIN. Try again."},
      {CoreError(K::PinCollision), "Main PIN and decoy PIN must be different."},
      {CoreError(K::DecoyNotConfigured), "Decoy vault is not set up."},
      {CoreError(K::Crypto), "Cryptographic operation failed."},
      {CoreError::json("expected value at line 1 column 1"), "JSON error: expected value at line 1 column 1"},
      {CoreError::io("No such file or directory"), "I/O error: No such file or directory"},
      {CoreError::other("Something else."), "Something else."},
  };
  // A kind added without a row stops the test here. Together with the index check in the loop,
  // this proves that the values from 0 to the count less one have one row each.
  ASSERT_EQ(cases.size(), kCoreErrorKindCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The table follows the declaration order.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind), i);
    // The kind's name is printed on failure, since the text alone may not tell which row is wrong.
    EXPECT_EQ(core_error_text(cases[i].error), cases[i].text) << core_error_kind_name(cases[i].error.kind);
  }
}

TEST(CoreError, UnknownWordsSampleSuffixAndPlural) {
  struct Case {
    std::vector<std::string> words;
    std::string_view text;
    std::size_t count;
  };
  // At most three words are shown. The fourth and later ones become a single ellipsis (the bytes
  // E2 80 A6) before the full stop, so four and five words give the same text. The noun turns
  // plural from two words on.
  const std::vector<Case> cases = {
      {{"foo"}, "Unrecognized recovery word: foo.", 1},
      {{"foo", "bar"}, "Unrecognized recovery words: foo, bar.", 2},
      {{"a1", "b2", "c3"}, "Unrecognized recovery words: a1, b2, c3.", 3},
      {{"a1", "b2", "c3", "d4"}, "Unrecognized recovery words: a1, b2, c3\xE2\x80\xA6.", 4},
      {{"a1", "b2", "c3", "d4", "e5"}, "Unrecognized recovery words: a1, b2, c3\xE2\x80\xA6.", 5},
  };
  for (const auto& c : cases) {
    const CoreError e = CoreError::unknown_recovery_words(c.words);
    EXPECT_EQ(core_error_text(e), c.text);
    // The shortening concerns the text only: with five words the error still holds all five and a
    // count of 5.
    EXPECT_EQ(e.count, c.count);
    EXPECT_EQ(e.words, c.words);
  }
}

TEST(CoreError, S3HttpFailureForms) {
  // Without a message the sentence takes another form, so that no colon is left with nothing after
  // it.
  EXPECT_EQ(core_error_text(CoreError::s3_http_failure(503, "")), "S3 request failed (HTTP 503).");
  EXPECT_EQ(core_error_text(CoreError::s3_http_failure(404, "Not Found")), "S3 error (404): Not Found");
  // The code is printed as given, without padding or a range check: 7 stays "7".
  EXPECT_EQ(core_error_text(CoreError::s3_http_failure(7, "")), "S3 request failed (HTTP 7).");
}

// These kinds show their message as it is. Unlike an S3 HTTP failure, they have no sentence to
// fall back on, so an empty message gives an empty text.
TEST(CoreError, TextVariantsShowEmptyTextsUnchanged) {
  for (K k : {K::Other, K::Network, K::InvalidS3Configuration, K::S3Unauthorized, K::S3BucketNotFound}) {
    EXPECT_EQ(core_error_text(CoreError(k, "")), "");
  }
}

TEST(CoreError, DebugForms) {
  EXPECT_EQ(core_error_debug_text(CoreError(K::WrongPin)), "WrongPin");
  // Quotes inside the message are escaped, so the end of the quoted part stays clear.
  EXPECT_EQ(core_error_debug_text(CoreError::other("went \"wrong\"")), "Other(\"went \\\"wrong\\\"\")");
  EXPECT_EQ(core_error_debug_text(CoreError::json("eof")), "Json(\"eof\")");
  // A kind with several fields lists them by name in braces; a kind with one message puts it in
  // parentheses.
  EXPECT_EQ(core_error_debug_text(CoreError::s3_http_failure(503, "x")),
            "S3HttpFailure { status_code: 503, message: \"x\" }");
}

// Even mistyped words give away much of a recovery phrase, so a debug text, which may end up in a
// log, carries only their number.
TEST(CoreError, DebugFormNeverShowsRecoveryWords) {
  const CoreError e = CoreError::unknown_recovery_words({"abandonn", "zooo", "secretword", "another"});
  const std::string debug = core_error_debug_text(e);
  // Each of the four words is looked for, including the fourth, which the user text would drop as
  // well.
  for (const auto& w : e.words) EXPECT_EQ(debug.find(w), std::string::npos) << debug;
  EXPECT_NE(debug.find("UnknownRecoveryWords"), std::string::npos);
  EXPECT_NE(debug.find("count: 4"), std::string::npos);
}

TEST(CoreError, IsACopyableValue) {
  const CoreError a = CoreError::unknown_recovery_words({"x", "y"});
  CoreError b = a;
  EXPECT_EQ(a, b);
  // The moved copy must keep its words, because the text is built from them when asked for. After
  // this line b is not read again.
  CoreError c = std::move(b);
  EXPECT_EQ(core_error_text(c), "Unrecognized recovery words: x, y.");
}

}  // namespace
}  // namespace tarnix
