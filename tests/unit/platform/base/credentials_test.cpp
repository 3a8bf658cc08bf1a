/*
 * Runs CredentialSecretStore against a test backend, so the tests can see what reaches the layer
 * below it: the target, the user name and the number of writes. The fixture gives each test a new
 * store and backend and keeps its own pointer to the backend, through which bytes and failures are
 * planted under the store. The last test needs neither and checks how error codes and actions
 * become error kinds and texts.
 */
#include "platform/base/credentials.hpp"

#include <gtest/gtest.h>

#include "memory_credentials.hpp"
#include "test_ids.hpp"

namespace tarnix::platform {
namespace {
using testing::kVaultA;
using testing::MemoryCredentials;

// Written out in full instead of built from s3_secret_service_name(), so a change to the service
// name or to the form of the id fails the test.
constexpr std::string_view kTargetA =
    "com.kolvarine.tarnixleaf.s3-secret/0f8fad5b-d9cb-469f-a165-70867728950e";

struct CredentialSecretStoreTest : ::testing::Test {
  // Must stay above store: members are initialised in the order of declaration, and the store is
  // handed this pointer.
  std::shared_ptr<MemoryCredentials> backend = std::make_shared<MemoryCredentials>();
  CredentialSecretStore store{std::string(s3_secret_service_name()), backend};
};

TEST_F(CredentialSecretStoreTest, TargetAndUserName) {
  ASSERT_TRUE(store.store_secret(kVaultA, "wJiejBTlvKCXP/J8GAMUQ"));
  EXPECT_EQ(backend->targets(), std::vector<std::string>{std::string(kTargetA)});
  EXPECT_EQ(backend->last_user_name, "Tarnixleaf");
  EXPECT_EQ(store.load_secret(kVaultA)->view(), "wJiejBTlvKCXP/J8GAMUQ");
}

TEST_F(CredentialSecretStoreTest, SizeLimitIsCheckedBeforeTheCall) {
  const std::string at_limit(2560, 'a');
  ASSERT_TRUE(store.store_secret(kVaultA, at_limit));
  EXPECT_EQ(store.load_secret(kVaultA)->view(), at_limit);
  EXPECT_EQ(backend->writes, 1);

  // One byte over the largest accepted size. The message gives the size of the refused secret,
  // 2561, not the limit.
  const auto over = store.store_secret(kVaultA, std::string(2561, 'b'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), PlatformError::Kind::Message);
  EXPECT_EQ(display_platform_error(over.error()),
            "Credential is too large for Windows Credential Manager (2561 bytes).");
  EXPECT_EQ(backend->writes, 1);                            // no call was made
  EXPECT_EQ(store.load_secret(kVaultA)->view(), at_limit);  // the earlier value is untouched
}

TEST_F(CredentialSecretStoreTest, ReplaceEmptyAndDelete) {
  EXPECT_FALSE(store.load_secret(kVaultA));
  ASSERT_TRUE(store.store_secret(kVaultA, "first"));
  ASSERT_TRUE(store.store_secret(kVaultA, "second"));
  EXPECT_EQ(store.load_secret(kVaultA)->view(), "second");
  // An empty secret is a stored value: loading it succeeds with an empty text, while after the
  // delete loading gives no value.
  ASSERT_TRUE(store.store_secret(kVaultA, ""));
  auto empty = store.load_secret(kVaultA);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  store.delete_secret(kVaultA);
  EXPECT_FALSE(store.load_secret(kVaultA));
  store.delete_secret(kVaultA);  // nothing there: silent
}

TEST_F(CredentialSecretStoreTest, UnreadableOrNonUtf8ReadsAsAbsent) {
  // 0xC3 must be followed by a byte from 0x80 to 0xBF, and 0x28 is not one.
  backend->put(kTargetA, {0x66, 0xC3, 0x28});  // an invalid two-byte sequence
  EXPECT_FALSE(store.load_secret(kVaultA));
  // These bytes are valid text, so the next load can only come back empty-handed because of the
  // read failure.
  backend->put(kTargetA, {0x6F, 0x6B});
  backend->read_failure = PlatformError::os("Windows Credential Manager could not read the credential: x", 5);
  EXPECT_FALSE(store.load_secret(kVaultA));
  backend->delete_failure = PlatformError::os("y", 5);
  store.delete_secret(kVaultA);  // the failure is dropped
}

TEST(CredentialErrorTest, Mapping) {
  EXPECT_EQ(credential_error(kCredentialNotFoundCode, kReadAction, "Element not found.").kind(),
            PlatformError::Kind::NotFound);
  // The code has its top bit set and is negative as an int32, so both sides need the same cast.
  const auto failed =
      credential_error(static_cast<std::int32_t>(0x80070005u), kSaveAction, "Access is denied.");
  EXPECT_EQ(failed.kind(), PlatformError::Kind::Os);
  EXPECT_EQ(failed.code(), static_cast<std::int32_t>(0x80070005u));
  EXPECT_EQ(display_platform_error(failed),
            "Windows Credential Manager could not save the credential: Access is denied.");
  EXPECT_EQ(display_platform_error(credential_error(7, kDeleteAction, "busy")),
            "Windows Credential Manager could not delete the credential: busy");
}

}  // namespace
}  // namespace tarnix::platform
