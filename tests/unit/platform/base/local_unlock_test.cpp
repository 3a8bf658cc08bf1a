/*
 * Exercises enrolment, unwrapping and removal of a vault key that is sealed under a signature from
 * a key credential, and the owner check that asks for consent. Enrolment creates a credential,
 * signs a text naming the vault, derives a wrap key from the signature and stores a 93-byte blob;
 * unwrapping reads the blob first, then opens the credential, signs again and decrypts. The
 * fixture shares its in-memory blob store and software key facility with the object under test, so
 * tests can plant blobs, inject failures and count prompts. The consent tests use a scripted
 * backend of their own.
 */
#include "platform/base/local_unlock.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/labels.hpp"
#include "core/util/crypto.hpp"
#include "core/util/text_bytes.hpp"
#include "memory_credentials.hpp"
#include "platform/base/testing/software_key_credentials.hpp"
#include "test_ids.hpp"

namespace tarnix::platform {
namespace {
using testing::kVaultA;
using testing::kVaultB;
using testing::MemoryCredentials;

// Name under which the blob for kVaultA is stored: the service name, a slash and the vault id.
// Tests use it to read or overwrite the blob behind the back of HelloLocalUnlock; GoldenTexts ties
// it to credential_target.
const std::string kBlobTargetA = "com.kolvarine.tarnixleaf.local-unlock/0f8fad5b-d9cb-469f-a165-70867728950e";
// Shared by an unsupported key facility and by the DeviceNotPresent and NotConfiguredForUser
// answers of the consent check, which must all read the same.
const std::string kNotSetUp =
    "System authentication is not set up. Install polkit and a polkit authentication agent, then try again.";

// Each fill continues a counter, so every salt and nonce is known and distinct.
class CountingRandom final : public RandomSource {
 public:
  // The counter is one byte wide and starts at 1, so values come round again after 256 bytes; an
  // enrolment whose key facility draws nothing itself uses 44 of them, 32 for the salt and 12 for
  // the nonce.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_++;
  }

 private:
  std::uint8_t next_ = 1;
};

// Makes a vault key of 32 equal bytes, so one small number tells keys apart and an opened
// plaintext can be compared with 32 copies of it.
VaultKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return VaultKey(bytes);
}

// Declaration order matters here: keys is built from random, and unlock from all three members
// above it, so each must be initialised before its users.
struct LocalUnlockTest : ::testing::Test {
  CountingRandom random;
  std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
  std::shared_ptr<SoftwareKeyCredentials> keys = std::make_shared<SoftwareKeyCredentials>(random);
  HelloLocalUnlock unlock{credentials, keys, random};
};

// These strings feed the signature, the key derivation and the names of stored items. Changing one
// would cut existing enrolments off from their blob or credential, so they are compared as
// literals.
TEST(LocalUnlockLabelsTest, GoldenTexts) {
  EXPECT_EQ(labels::kLocalUnlockSignLabel, "tarnixleaf/local-unlock/v1/signing:");
  EXPECT_EQ(labels::kLocalUnlockSignLabel.size(), 35u);
  EXPECT_EQ(local_unlock_signed_text(kVaultA),
            "tarnixleaf/local-unlock/v1/signing:0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(local_unlock_key_credential_name(kVaultA),
            "Tarnixleaf Local Unlock 0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(credential_target(local_unlock_service_name(), kVaultA), kBlobTargetA);
}

TEST(LocalUnlockBlobTest, LayoutAndParsing) {
  LocalUnlockBlob blob;
  blob.salt.fill(0x11);
  blob.nonce.fill(0x22);
  blob.sealed_key.fill(0x33);
  const auto bytes = encode_local_unlock_blob(blob);
  // The size is 1 version byte + 32 salt + 12 nonce + 48 sealed key = 93. The offsets checked
  // below are the first and last byte of each field: 1 to 32, 33 to 44 and 45 to 92.
  ASSERT_EQ(bytes.size(), 93u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0x11);
  EXPECT_EQ(bytes[32], 0x11);
  EXPECT_EQ(bytes[33], 0x22);
  EXPECT_EQ(bytes[44], 0x22);
  EXPECT_EQ(bytes[45], 0x33);
  EXPECT_EQ(bytes[92], 0x33);
  auto parsed = parse_local_unlock_blob(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->salt, blob.salt);
  EXPECT_EQ(parsed->nonce, blob.nonce);
  EXPECT_EQ(parsed->sealed_key, blob.sealed_key);

  // Keeps the full 93 bytes, so the version byte alone can be the cause of the refusal.
  std::vector<std::uint8_t> version2(bytes.begin(), bytes.end());
  version2[0] = 2;
  EXPECT_FALSE(parse_local_unlock_blob(version2));
  // Length has to match exactly: one byte less (92) and one byte more (94) are both refused.
  EXPECT_FALSE(parse_local_unlock_blob(std::span(bytes).first(92)));
  std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
  longer.push_back(0);
  EXPECT_FALSE(parse_local_unlock_blob(longer));
}

TEST_F(LocalUnlockTest, EnrollThenUnwrap) {
  EXPECT_TRUE(unlock.check_local_unlock_available());
  EXPECT_FALSE(unlock.has_local_unlock_key(kVaultA));
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(7), false));
  // The count runs on through the test: two prompts for the enrolment and two more for the unwrap
  // give the 4 expected at the end.
  EXPECT_EQ(keys->prompt_count(), 2);  // create, then sign
  EXPECT_TRUE(unlock.has_local_unlock_key(kVaultA));
  EXPECT_FALSE(unlock.has_local_unlock_key(kVaultB));
  EXPECT_TRUE(keys->has_credential(local_unlock_key_credential_name(kVaultA)));
  EXPECT_EQ(credentials->last_user_name, "Tarnixleaf");
  EXPECT_EQ(credentials->get(kBlobTargetA)->size(), 93u);

  auto key = unlock.unwrap_local_unlock_key(kVaultA, "Unlock your Tarnixleaf vault");
  ASSERT_TRUE(key) << display_platform_error(key.error());
  EXPECT_EQ(*key, key_of(7));
  EXPECT_EQ(keys->prompt_count(), 4);  // open, then sign
}

// A facility whose one credential always gives the same known signature.
class FixedSignatureKeys final : public KeyCredentialBackend {
 public:
  // Records the bytes it was asked to sign, so a test can check the signed message as well as the
  // outcome.
  struct Credential final : KeyCredential {
    std::expected<KeyCredentialSignResult, std::string> request_sign(
        std::span<const std::uint8_t> data) override {
      signed_data.assign(data.begin(), data.end());
      return KeyCredentialSignResult{KeyCredentialStatus::Success, SecureBytes(64, 0x5A)};
    }
    std::vector<std::uint8_t> signed_data;
  };
  std::expected<bool, std::string> is_supported() override { return true; }
  // Creating and opening ignore the name and hand out the same object; the signature therefore
  // does not change between enrolment and a later open.
  std::expected<KeyCredentialRetrieval, std::string> request_create(std::string_view) override {
    return KeyCredentialRetrieval{KeyCredentialStatus::Success, credential};
  }
  std::expected<KeyCredentialRetrieval, std::string> open(std::string_view) override {
    return KeyCredentialRetrieval{KeyCredentialStatus::Success, credential};
  }
  std::expected<void, std::string> remove(std::string_view) override { return {}; }
  // Kept public and shared with the code under test, so signed_data can still be read once the
  // enrolment has finished.
  std::shared_ptr<Credential> credential = std::make_shared<Credential>();
};

// Opens the stored blob by hand with the crypto helpers alone. A round trip through enrol and
// unwrap would still pass if both changed in the same way; this one would not.
TEST_F(LocalUnlockTest, BlobOpensWithTheDocumentedDerivation) {
  auto fixed = std::make_shared<FixedSignatureKeys>();
  // FixedSignatureKeys takes no random source, so nothing but the blob's salt and nonce draws from
  // the counter during this enrolment.
  HelloLocalUnlock with_fixed(credentials, fixed, random);
  ASSERT_TRUE(with_fixed.enroll_local_unlock_key(kVaultA, key_of(9), false));
  const std::string signed_text = local_unlock_signed_text(kVaultA);
  EXPECT_EQ(fixed->credential->signed_data,
            std::vector<std::uint8_t>(signed_text.begin(), signed_text.end()));

  const SecureBytes blob = *credentials->get(kBlobTargetA);
  ASSERT_EQ(blob.size(), 93u);
  EXPECT_EQ(blob[0], 1);
  // The counting source gave the salt first (1..32), then the nonce (33..44).
  for (std::size_t i = 0; i < 44; ++i) EXPECT_EQ(blob[1 + i], i + 1) << i;

  const SecureBytes signature(64, 0x5A);
  // The signature is the input key material, blob bytes 1 to 32 are the salt and the signed text
  // is the context; the result is a 32-byte AES-256 key.
  const auto wrap_key =
      crypto::hkdf_sha256(signature, std::span(blob).subspan(1, 32), text_bytes(signed_text), 32);
  // The 48 sealed bytes are the 32-byte vault key plus a 16-byte GCM tag. Passing the signed text
  // as additional data ties the blob to its vault id, so it would not open under the id of another
  // vault.
  auto opened = crypto::aes256gcm_open(wrap_key, std::span(blob).subspan(33, 12), text_bytes(signed_text),
                                       std::span(blob).subspan(45, 48));
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), std::vector<std::uint8_t>(32, 9));
}

// A cipher that cannot be set up ends enrolment with an error, not a stop.
TEST(LocalUnlockWrapTest, CipherFailureIsAnError) {
  const std::array<std::uint8_t, 12> nonce{};
  const std::vector<std::uint8_t> key(32, 7);
  // First shows that these inputs wrap and open correctly, so the refusals further down can only
  // come from the one thing each of them changes.
  auto wrapped = wrap_local_unlock_key(key, nonce, kVaultA, key_of(9));
  ASSERT_TRUE(wrapped);
  const std::string aad = local_unlock_signed_text(kVaultA);
  auto opened = crypto::aes256gcm_open(key, nonce, text_bytes(aad), *wrapped);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), std::vector<std::uint8_t>(32, 9));

  // A failed ASSERT inside this lambda leaves only the lambda, not the test, so the reset of the
  // OpenSSL properties below is still reached.
  const auto expect_refused = [&](std::span<const std::uint8_t> wrap_key, const char* what) {
    auto refused = wrap_local_unlock_key(wrap_key, nonce, kVaultA, key_of(9));
    ASSERT_FALSE(refused) << what;
    EXPECT_EQ(refused.error(), wrap_key_failed_error()) << what;
    EXPECT_EQ(refused.error().text(), "Could not wrap the vault key.") << what;
  };
  // One byte short of the 32 that AES-256 needs.
  expect_refused(std::vector<std::uint8_t>(31, 7), "a key of 31 bytes");
  // No provider offers the cipher under this property until it is reset.
  ASSERT_EQ(EVP_set_default_properties(nullptr, "provider=tarnix-none"), 1);
  expect_refused(key, "no cipher available");
  ASSERT_EQ(EVP_set_default_properties(nullptr, ""), 1);
  // Success with the same key and nonce shows that the property caused the refusal and that the
  // setting has been undone.
  EXPECT_TRUE(wrap_local_unlock_key(key, nonce, kVaultA, key_of(9)));
}

TEST_F(LocalUnlockTest, MalformedBlobIsRefusedBeforeAnyPrompt) {
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(7), false));
  const SecureBytes good = *credentials->get(kBlobTargetA);
  // Four ways to be malformed: 92 bytes, 94 bytes, the right length with version 2, and empty. The
  // second and third start as good copies and are altered just below.
  std::vector<std::vector<std::uint8_t>> bad = {
      std::vector<std::uint8_t>(good.begin(), good.begin() + 92),
      std::vector<std::uint8_t>(good.begin(), good.end()),
      std::vector<std::uint8_t>(good.begin(), good.end()),
      {},
  };
  bad[1].push_back(0);
  bad[2][0] = 2;
  // Enrolment has already prompted, so the final check compares with this count and not with zero.
  const int prompts_before = keys->prompt_count();
  for (const auto& blob : bad) {
    credentials->put(kBlobTargetA, blob);
    EXPECT_TRUE(unlock.has_local_unlock_key(kVaultA));  // any stored content counts
    auto key = unlock.unwrap_local_unlock_key(kVaultA, "");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), PlatformError::Kind::Message);
    EXPECT_EQ(display_platform_error(key.error()), "Stored system authentication unlock data is invalid.");
  }
  EXPECT_EQ(keys->prompt_count(), prompts_before);
}

TEST_F(LocalUnlockTest, MissingBlobOrCredential) {
  // With nothing stored, the blob lookup ends the call, which is why no prompt has been counted
  // yet.
  auto key = unlock.unwrap_local_unlock_key(kVaultA, "");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), PlatformError::Kind::NotFound);
  EXPECT_EQ(keys->prompt_count(), 0);

  // Only the blob is left: the key credential was deleted elsewhere.
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(7), false));
  ASSERT_TRUE(keys->remove(local_unlock_key_credential_name(kVaultA)));
  // has_local_unlock_key looks at the stored blob only, so it stays true after the credential is
  // gone. A caller must still expect the unwrap to fail, here with the same NotFound kind as for a
  // missing blob.
  EXPECT_TRUE(unlock.has_local_unlock_key(kVaultA));
  key = unlock.unwrap_local_unlock_key(kVaultA, "");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), PlatformError::Kind::NotFound);
}

TEST_F(LocalUnlockTest, ReadErrorIsReturnedUnchanged) {
  const auto failure =
      PlatformError::os("Windows Credential Manager could not read the credential: denied", 5);
  credentials->read_failure = failure;
  // A read failure turns into a plain false here, while the unwrap returns the error with its text
  // and code. A false answer is therefore no proof that nothing is stored.
  EXPECT_FALSE(unlock.has_local_unlock_key(kVaultA));
  auto key = unlock.unwrap_local_unlock_key(kVaultA, "");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), failure);
}

TEST_F(LocalUnlockTest, SecondEnrollmentReplacesTheFirst) {
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(1), false));
  // Copied before the second enrolment overwrites it, so it can be put back next to the newer key
  // credential.
  const SecureBytes first_blob = *credentials->get(kBlobTargetA);
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(2), false));
  EXPECT_EQ(unlock.unwrap_local_unlock_key(kVaultA, "").value(), key_of(2));

  // The first blob no longer opens: the key credential was replaced.
  credentials->put(kBlobTargetA, std::vector<std::uint8_t>(first_blob.begin(), first_blob.end()));
  // The old blob still has a valid version and length and passes parsing. The new credential signs
  // differently, which gives another wrap key, and the GCM tag check then fails and is reported as
  // a mismatch.
  auto key = unlock.unwrap_local_unlock_key(kVaultA, "");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), PlatformError::Kind::Biometric);
  EXPECT_EQ(display_platform_error(key.error()),
            "System authentication unlock data no longer matches this device. Set up Local Unlock again.");
}

TEST_F(LocalUnlockTest, TamperedBlobIsAMismatch) {
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(1), false));
  SecureBytes blob = *credentials->get(kBlobTargetA);
  // Byte 60 lies inside the sealed key (45 to 92), so the blob still parses and the single flipped
  // bit is caught only by the authentication tag.
  blob[60] ^= 1;
  credentials->put(kBlobTargetA, std::vector<std::uint8_t>(blob.begin(), blob.end()));
  auto key = unlock.unwrap_local_unlock_key(kVaultA, "");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), hello_data_mismatch_error());
}

TEST_F(LocalUnlockTest, FacilityAnswersMapToErrors) {
  struct Case {
    KeyCredentialStatus status;
    PlatformError expected;
  };
  // Cancelling and preferring a password both count as the user's own choice and map to canceled.
  // Statuses without a sentence of their own, such as CredentialAlreadyExists, share the general
  // one.
  const Case cases[] = {
      {KeyCredentialStatus::UserCanceled, PlatformError::canceled()},
      {KeyCredentialStatus::UserPrefersPassword, PlatformError::canceled()},
      {KeyCredentialStatus::NotFound, PlatformError::not_found()},
      {KeyCredentialStatus::SecurityDeviceLocked,
       PlatformError::biometric(
           "System authentication is locked after too many attempts. Sign out and back in to unlock it.")},
      {KeyCredentialStatus::UnknownError,
       PlatformError::biometric("System authentication could not complete the request.")},
      {KeyCredentialStatus::CredentialAlreadyExists,
       PlatformError::biometric("System authentication could not complete the request.")},
  };
  // Only vault A is enrolled, which lets its unwrap get past the blob lookup to the open. Vault B
  // fails at the create in each round and so never gains a blob.
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(1), false));
  for (const Case& c : cases) {
    keys->fail_next_prompt(c.status);  // the open
    auto key = unlock.unwrap_local_unlock_key(kVaultA, "");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.expected);
    keys->fail_next_prompt(c.status);  // the create
    auto enrolled = unlock.enroll_local_unlock_key(kVaultB, key_of(2), false);
    ASSERT_FALSE(enrolled);
    EXPECT_EQ(enrolled.error(), c.expected);
  }
  // An error text from the facility, unlike a status, is passed on word for word as a Biometric
  // error.
  keys->error_next_prompt("The device is not ready.");
  auto key = unlock.unwrap_local_unlock_key(kVaultA, "");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), PlatformError::biometric("The device is not ready."));
  EXPECT_EQ(display_platform_error(map_key_credential_status(KeyCredentialStatus::UserCanceled)),
            "User canceled.");
}

TEST_F(LocalUnlockTest, CancelledSignatureDuringUnwrap) {
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(1), false));
  auto opened =
      keys->open(local_unlock_key_credential_name(kVaultA));  // so that the next call is the signature
  ASSERT_TRUE(opened && opened->credential);
  keys->fail_next_prompt(KeyCredentialStatus::UserCanceled);
  // Calls the signing step directly, because a full unwrap would meet the armed failure at its
  // open and never reach the signature.
  auto signature = sign_with_hello_key(*opened->credential, kVaultA);
  ASSERT_FALSE(signature);
  EXPECT_EQ(display_platform_error(signature.error()), "User canceled.");
}

TEST_F(LocalUnlockTest, ShortSignatureIsRefused) {
  // 31 bytes are refused, whereas the 64-byte signature of FixedSignatureKeys is accepted above.
  keys->set_signature_length(31);
  auto enrolled = unlock.enroll_local_unlock_key(kVaultA, key_of(1), false);
  ASSERT_FALSE(enrolled);
  EXPECT_EQ(enrolled.error(),
            PlatformError::biometric("System authentication returned an unexpected signature."));
  // The signature is checked before anything is written, so a refused one leaves no blob and the
  // vault does not look enrolled.
  EXPECT_FALSE(credentials->get(kBlobTargetA));
}

TEST_F(LocalUnlockTest, UnsupportedFacility) {
  keys->set_supported(false);
  EXPECT_FALSE(unlock.check_local_unlock_available());
  auto enrolled = unlock.enroll_local_unlock_key(kVaultA, key_of(1), false);
  ASSERT_FALSE(enrolled);
  EXPECT_EQ(enrolled.error(), PlatformError::biometric(kNotSetUp));
  // Support is checked before the create, so the user is not asked for something that cannot
  // succeed.
  EXPECT_EQ(keys->prompt_count(), 0);
}

TEST_F(LocalUnlockTest, RemoveDeletesBlobThenCredential) {
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(1), false));
  ASSERT_TRUE(unlock.remove_local_unlock_key(kVaultA));
  EXPECT_FALSE(unlock.has_local_unlock_key(kVaultA));
  EXPECT_FALSE(keys->has_credential(local_unlock_key_credential_name(kVaultA)));
  // Nothing stored: success (the facility's own failure is ignored).
  EXPECT_TRUE(unlock.remove_local_unlock_key(kVaultA));

  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, key_of(1), false));
  // The blob is deleted first and a failure there ends the removal. Blob and key credential both
  // remain, so the enrolment is still whole and the call can be repeated.
  credentials->delete_failure = PlatformError::os("busy", 1);
  auto removed = unlock.remove_local_unlock_key(kVaultA);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), PlatformError::os("busy", 1));
  EXPECT_TRUE(keys->has_credential(local_unlock_key_credential_name(kVaultA)));
}

TEST(HelloOwnerAuthenticatorTest, Availability) {
  struct Case {
    std::expected<ConsentAvailability, std::string> availability;
    std::string text;
  };
  const Case cases[] = {
      {std::unexpected(std::string("Class not registered")),
       "System authentication is unavailable: Class not registered"},
      {ConsentAvailability::DisabledByPolicy,
       "System authentication is turned off by your organization's policy."},
      {ConsentAvailability::DeviceBusy, "System authentication is busy. Try again in a moment."},
      {ConsentAvailability::DeviceNotPresent, kNotSetUp},
      {ConsentAvailability::NotConfiguredForUser, kNotSetUp},
  };
  for (const Case& c : cases) {
    auto consent = std::make_shared<ScriptedUserConsent>();
    consent->availability = c.availability;
    // The consent would succeed if it were asked, so an authenticator that ignored the
    // availability answer would fail this test.
    consent->result = ConsentResult::Verified;
    HelloOwnerAuthenticator owner(consent);
    auto result = owner.authenticate_owner("View your Notebook recovery phrase");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PlatformError::biometric(c.text));
    EXPECT_EQ(consent->prompts, 0);
  }
}

TEST(HelloOwnerAuthenticatorTest, Results) {
  struct Case {
    std::expected<ConsentResult, std::string> result;
    std::optional<PlatformError> error;
  };
  // No error means the owner was verified. DisabledByPolicy and DeviceBusy have their own
  // sentences as availability answers but get the general one as results, and 42, which is no
  // named result, must be refused too.
  const Case cases[] = {
      {ConsentResult::Verified, std::nullopt},
      {ConsentResult::DeviceNotPresent, PlatformError::biometric(kNotSetUp)},
      {ConsentResult::NotConfiguredForUser, PlatformError::biometric(kNotSetUp)},
      {ConsentResult::RetriesExhausted,
       PlatformError::biometric("Too many failed system authentication attempts.")},
      {ConsentResult::Canceled, PlatformError::canceled()},
      {ConsentResult::DisabledByPolicy,
       PlatformError::biometric("System authentication could not verify your identity.")},
      {ConsentResult::DeviceBusy,
       PlatformError::biometric("System authentication could not verify your identity.")},
      {static_cast<ConsentResult>(42),
       PlatformError::biometric("System authentication could not verify your identity.")},
      {std::unexpected(std::string("The operation failed.")),
       PlatformError::biometric("The operation failed.")},
  };
  for (const Case& c : cases) {
    auto consent = std::make_shared<ScriptedUserConsent>();
    consent->result = c.result;
    HelloOwnerAuthenticator owner(consent);
    auto result = owner.authenticate_owner("Show your Tarnixleaf sync pairing QR code");
    // The reason has to reach the prompt unchanged, whatever the answer turns out to be.
    EXPECT_EQ(consent->last_message, "Show your Tarnixleaf sync pairing QR code");
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(HelloOwnerAuthenticatorTest, OwnerWindowFallsBackToTheForegroundWindow) {
  auto consent = std::make_shared<ScriptedUserConsent>();
  consent->foreground = 0x1234;
  HelloOwnerAuthenticator owner(consent);
  (void)owner.authenticate_owner("r");
  EXPECT_EQ(consent->last_owner_window, 0x1234u);
  // An explicitly set window takes precedence from the next call on, although the foreground
  // window is still 0x1234.
  owner.set_owner_window(0x5678);
  (void)owner.authenticate_owner("r");
  EXPECT_EQ(consent->last_owner_window, 0x5678u);
}

}  // namespace
}  // namespace tarnix::platform
