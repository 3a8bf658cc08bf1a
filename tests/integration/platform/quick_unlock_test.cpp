// Quick unlock end to end: the wrapped vault key and the quick-unlock key in
// the test session's gnome-keyring, each release confirmed by the stand-in
// polkit authority on the private system bus.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "core/util/random.hpp"
#include "platform/base/local_unlock.hpp"
#include "platform/linux/local_unlock_linux.hpp"
#include "platform/linux/polkit_actions.hpp"
#include "platform/linux/secret_key_credentials.hpp"
#include "platform/linux/secret_service_credentials.hpp"
#include "tests/support/polkit_mock.hpp"

namespace tarnix::platform {
namespace {

using tarnix::testing::PolkitMock;

const std::string kQuickUnlockAction(kPolkitUnlockAction);
constexpr std::string_view kPrompt = "Unlock your Tarnixleaf vault";

VaultId fresh_vault_id() {
  VaultId id;
  fill_random(id.bytes);
  return id;
}

// Random on each call, so an equal key after unwrapping shows that this very key came back and not
// some fixed value.
VaultKey random_key() {
  std::array<std::uint8_t, 32> bytes;
  fill_random(bytes);
  return VaultKey(bytes);
}

// Quick unlock needs two keyring items per vault: the wrapped vault key (blobs_) and the key that
// opens it (keys_). The fixture holds direct access to both, so a test can remove or swap one half
// behind the service's back and see how unwrapping reacts.
class QuickUnlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PolkitMock::present()) {
      GTEST_SKIP() << "no stand-in polkit authority; run inside scripts/with-test-session";
    }
    mock_.emplace();
    // Unlocking is granted by default, as enrolling asks polkit too; a test that wants a refusal
    // sets another list afterwards.
    mock_->set_allowed({kQuickUnlockAction});
  }
  // gtest calls this after a skipped SetUp as well; vaults_ is then empty and the keyring is not
  // touched. Results are dropped because a test may have removed an item itself or, like the
  // signing test, stored no blob.
  void TearDown() override {
    for (const auto& id : vaults_) {
      (void)blobs_->delete_blob(credential_target(local_unlock_service_name(), id));
      (void)keys_->remove(local_unlock_key_credential_name(id));
    }
  }
  // Call it before the first write for the id, so that a failed ASSERT halfway still leaves the id
  // listed for TearDown. It returns the id so that it can wrap the declaration.
  VaultId track(VaultId id) {
    vaults_.push_back(id);
    return id;
  }
  // A fresh service over the same keyring, as after a restart or a lock.
  std::shared_ptr<HelloLocalUnlock> fresh_unlock() { return create_polkit_local_unlock(authority_); }

  std::optional<PolkitMock> mock_;
  // One authority for the services and for keys_, which takes it in its initializer; keep it
  // declared above keys_.
  std::shared_ptr<PolkitAuthority> authority_ = std::make_shared<PolkitAuthority>();
  std::shared_ptr<SecretServiceCredentials> blobs_ = std::make_shared<SecretServiceCredentials>();
  std::shared_ptr<SecretServiceKeyCredentials> keys_ =
      std::make_shared<SecretServiceKeyCredentials>(authority_);
  std::vector<VaultId> vaults_;
};

TEST_F(QuickUnlockTest, EnrollLockAndUnlockGivesTheSameVaultKey) {
  const VaultId id = track(fresh_vault_id());
  const VaultKey key = random_key();
  auto unlock = fresh_unlock();
  EXPECT_TRUE(unlock->check_local_unlock_available());
  EXPECT_FALSE(unlock->has_local_unlock_key(id));
  ASSERT_TRUE(unlock->enroll_local_unlock_key(id, key, false));
  EXPECT_TRUE(unlock->has_local_unlock_key(id));

  // This second service did not take part in the enrolment, so the vault key must come out of the
  // keyring and not out of the first object's memory.
  auto again = fresh_unlock();
  auto unwrapped = again->unwrap_local_unlock_key(id, kPrompt);
  ASSERT_TRUE(unwrapped) << display_platform_error(unwrapped.error());
  EXPECT_EQ(*unwrapped, key);
}

TEST_F(QuickUnlockTest, SigningIsDeterministicPerCredential) {
  const VaultId a = track(fresh_vault_id());
  const VaultId b = track(fresh_vault_id());
  // Created directly through keys_, without enrolling, so no blob exists for these vaults.
  auto first = keys_->request_create(local_unlock_key_credential_name(a)).value();
  auto second = keys_->request_create(local_unlock_key_credential_name(b)).value();
  ASSERT_EQ(first.status, KeyCredentialStatus::Success);
  const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
  auto one = first.credential->request_sign(data).value();
  // Reopened by name from the keyring instead of reusing first.credential. An equal signature
  // shows that it depends on the stored key and the data, not on the object that signs.
  auto two = keys_->open(local_unlock_key_credential_name(a)).value().credential->request_sign(data).value();
  auto other = second.credential->request_sign(data).value();
  ASSERT_EQ(one.status, KeyCredentialStatus::Success);
  EXPECT_EQ(one.signature.size(), 32u);
  EXPECT_EQ(one.signature, two.signature);
  // Same data, other credential: this is what ties a signature to one vault.
  EXPECT_NE(one.signature, other.signature);
}

TEST_F(QuickUnlockTest, ASecondVaultsBlobDoesNotOpenWithTheFirstsCredential) {
  const VaultId a = track(fresh_vault_id());
  const VaultId b = track(fresh_vault_id());
  auto unlock = fresh_unlock();
  ASSERT_TRUE(unlock->enroll_local_unlock_key(a, random_key(), false));
  // b is enrolled the normal way, so its blob is well formed and the failure below comes from the
  // mismatch, not from a damaged blob.
  ASSERT_TRUE(unlock->enroll_local_unlock_key(b, random_key(), false));

  // Put b's blob where a's belongs: a's credential signs a's text and the blob does not open.
  auto b_blob = read_credential(*blobs_, credential_target(local_unlock_service_name(), b)).value();
  // value() strips the read's own failure; what is left is an optional, empty when no such item
  // exists.
  ASSERT_TRUE(b_blob);
  ASSERT_TRUE(write_credential(*blobs_, credential_target(local_unlock_service_name(), a),
                               kCredentialUserName, *b_blob));
  auto key = unlock->unwrap_local_unlock_key(a, kPrompt);
  ASSERT_FALSE(key);
  // Both items are present here, so this must not read as "not found": the user is told to set up
  // again.
  EXPECT_EQ(display_platform_error(key.error()),
            "System authentication unlock data no longer matches this device. Set up Local Unlock again.");
}

TEST_F(QuickUnlockTest, ARemovedCredentialIsNotFound) {
  const VaultId id = track(fresh_vault_id());
  auto unlock = fresh_unlock();
  ASSERT_TRUE(unlock->enroll_local_unlock_key(id, random_key(), false));
  ASSERT_TRUE(unlock->remove_local_unlock_key(id));
  EXPECT_FALSE(unlock->has_local_unlock_key(id));
  auto key = unlock->unwrap_local_unlock_key(id, kPrompt);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), PlatformError::Kind::NotFound);
  EXPECT_EQ(display_platform_error(key.error()), "Keychain item not found.");
  // A missing key is a status inside a successful result, hence value() before status.
  EXPECT_EQ(keys_->open(local_unlock_key_credential_name(id)).value().status, KeyCredentialStatus::NotFound);

  // Only the key removed (the blob left behind): still not found, before any prompt succeeds.
  ASSERT_TRUE(unlock->enroll_local_unlock_key(id, random_key(), false));
  ASSERT_TRUE(keys_->remove(local_unlock_key_credential_name(id)));
  // Still true because the answer follows the blob, not the key. A true here does not promise that
  // unwrapping will work.
  EXPECT_TRUE(unlock->has_local_unlock_key(id));
  auto orphan = unlock->unwrap_local_unlock_key(id, kPrompt);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().kind(), PlatformError::Kind::NotFound);
}

TEST_F(QuickUnlockTest, ARefusedPolkitAnswerReleasesNothing) {
  const VaultId id = track(fresh_vault_id());
  auto unlock = fresh_unlock();
  ASSERT_TRUE(unlock->enroll_local_unlock_key(id, random_key(), false));

  mock_->set_allowed({std::string(kPolkitViewRecoveryAction)});  // other actions don't unlock
  auto key = unlock->unwrap_local_unlock_key(id, kPrompt);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), PlatformError::Kind::Canceled);
  // Opening the credential succeeds even while polkit refuses; the refusal comes with the
  // signature request. It arrives as a status with an empty signature, not as an error, so callers
  // must look at the status.
  auto sign = keys_->open(local_unlock_key_credential_name(id))
                  .value()
                  .credential->request_sign(std::array<std::uint8_t, 1>{0});
  ASSERT_TRUE(sign);
  EXPECT_EQ(sign->status, KeyCredentialStatus::UserCanceled);
  EXPECT_TRUE(sign->signature.empty());

  // Enrolling while refused stores no blob.
  const VaultId other = track(fresh_vault_id());
  auto enrolled = unlock->enroll_local_unlock_key(other, random_key(), false);
  ASSERT_FALSE(enrolled);
  EXPECT_EQ(enrolled.error().kind(), PlatformError::Kind::Canceled);
  // A blob left here would make the vault look enrolled although the user refused.
  EXPECT_FALSE(unlock->has_local_unlock_key(other));
}

}  // namespace
}  // namespace tarnix::platform
