// The secret store and the local-unlock blobs against a real Secret Service
// (gnome-keyring in the test session, see scripts/with-test-session).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "core/util/random.hpp"
#include "platform/base/local_unlock.hpp"
#include "platform/base/testing/software_key_credentials.hpp"
#include "platform/linux/local_unlock_linux.hpp"
#include "platform/linux/secret_service_credentials.hpp"

namespace tarnix::platform {
namespace {

// A fresh id per test so that runs never see each other's items.
VaultId fresh_vault_id() {
  VaultId id;
  fill_random(id.bytes);
  return id;
}

// A key made of one repeated byte: two calls with the same fill give equal keys, so key_of(0x42)
// can be built again as the expected value after a round trip.
VaultKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return VaultKey(bytes);
}

// Tests reach the keyring in two ways: through the service under test and through backend_, which
// reads and writes raw blobs. Both address an item by its credential target, so one can check what
// the other did.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus address is the precondition checked here; the keyring itself is not probed.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "no D-Bus session bus; run inside scripts/with-test-session";
    }
  }
  void TearDown() override {
    // The result is dropped, since several tests have already deleted their item by now.
    for (const auto& target : cleanup_) (void)backend_->delete_blob(target);
  }
  // Registers the target before the test writes to it, so a failed ASSERT still gets it cleaned
  // up, and hands it back for use in the declaration.
  std::string track(std::string target) {
    cleanup_.push_back(target);
    return target;
  }

  std::shared_ptr<SecretServiceCredentials> backend_ = std::make_shared<SecretServiceCredentials>();
  std::vector<std::string> cleanup_;
};

TEST_F(SecretServiceTest, StoreLoadReplaceDelete) {
  auto store = create_credential_secret_store();
  const VaultId id = fresh_vault_id();
  // The store is given an id and not a target, so the target is worked out here; TearDown needs it
  // in that form.
  track(credential_target(s3_secret_service_name(), id));

  EXPECT_FALSE(store->load_secret(id));  // never stored: none, not an error
  ASSERT_TRUE(store->store_secret(id, "first secret"));
  // A second store under the same id must overwrite the first. If it added another item, the load
  // or the delete below could meet the old secret.
  ASSERT_TRUE(store->store_secret(id, "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"));
  auto loaded = store->load_secret(id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->view(), "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");

  store->delete_secret(id);
  EXPECT_FALSE(store->load_secret(id));
  store->delete_secret(id);  // nothing there: silent
}

TEST_F(SecretServiceTest, SizeLimitAndEmptySecret) {
  auto store = create_credential_secret_store();
  const VaultId id = fresh_vault_id();
  track(credential_target(s3_secret_service_name(), id));

  // The limit is inclusive: 2560 bytes are stored and 2561 are refused. Both sides are tested to
  // catch a shift by one.
  const std::string at_limit(2560, 'k');
  ASSERT_TRUE(store->store_secret(id, at_limit));
  EXPECT_EQ(store->load_secret(id)->view(), at_limit);

  auto over = store->store_secret(id, std::string(2561, 'k'));
  ASSERT_FALSE(over);
  // The limit holds over the keyring too, and its text names the Windows store even here.
  EXPECT_EQ(display_platform_error(over.error()),
            "Credential is too large for Windows Credential Manager (2561 bytes).");
  // The size has to be checked before the old item is touched; otherwise a refused store would
  // cost the user the secret already saved.
  EXPECT_EQ(store->load_secret(id)->view(), at_limit);  // untouched

  // An empty secret is a stored value, distinct from none: the load must give a result whose
  // content is empty.
  ASSERT_TRUE(store->store_secret(id, ""));
  auto empty = store->load_secret(id);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(SecretServiceTest, BinaryBlobsRoundTripAndNonUtf8SecretsReadAsAbsent) {
  const VaultId id = fresh_vault_id();
  const std::string target = track(credential_target(s3_secret_service_name(), id));
  // The leading 0x00 would end a C string at length zero, so it shows that the length is kept.
  // 0xFF cannot occur in UTF-8, and 0xC3 needs a following byte from 0x80 to 0xBF, which 0x28 is
  // not.
  const std::vector<std::uint8_t> blob = {0x00, 0xFF, 0xC3, 0x28, 0x01};
  ASSERT_TRUE(write_credential(*backend_, target, kCredentialUserName, blob));
  auto read = read_credential(*backend_, target);
  // Two layers: the read itself must succeed, and the optional inside must hold an item.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(std::vector<std::uint8_t>((*read)->begin(), (*read)->end()), blob);
  // The same item through the text interface: the bytes are there, but they are no valid text, so
  // the load gives none instead of broken characters.
  EXPECT_FALSE(create_credential_secret_store()->load_secret(id));
}

TEST_F(SecretServiceTest, VaultsAndServicesAreKeptApart) {
  auto store = create_credential_secret_store();
  const VaultId a = fresh_vault_id();
  const VaultId b = fresh_vault_id();
  track(credential_target(s3_secret_service_name(), a));
  track(credential_target(s3_secret_service_name(), b));
  // Same vault as the first S3 secret but another service name, so the service part of the target
  // is what keeps these two items apart.
  const std::string unlock_target = track(credential_target(local_unlock_service_name(), a));
  ASSERT_TRUE(store->store_secret(a, "secret a"));
  ASSERT_TRUE(store->store_secret(b, "secret b"));
  ASSERT_TRUE(
      write_credential(*backend_, unlock_target, kCredentialUserName, std::vector<std::uint8_t>(93, 1)));
  EXPECT_EQ(store->load_secret(a)->view(), "secret a");
  EXPECT_EQ(store->load_secret(b)->view(), "secret b");
  // Deleting a's secret must leave both neighbours: b's secret in the same service, and a's own
  // unlock blob in the other one.
  store->delete_secret(a);
  EXPECT_TRUE(store->load_secret(b));
  EXPECT_TRUE(read_credential(*backend_, unlock_target).value());
}

TEST_F(SecretServiceTest, LocalUnlockBlobThroughTheKeyring) {
  // The portable local unlock over the real keyring and the software key facility.
  auto keys = std::make_shared<SoftwareKeyCredentials>();
  // The software keys stand where the Linux key credentials would, so no polkit authority is
  // needed and the blob's way through the keyring is what gets tested.
  HelloLocalUnlock unlock(backend_, keys);
  const VaultId id = fresh_vault_id();
  const std::string target = track(credential_target(local_unlock_service_name(), id));

  EXPECT_FALSE(unlock.has_local_unlock_key(id));
  ASSERT_TRUE(unlock.enroll_local_unlock_key(id, key_of(0x42), false));
  // Read past the service, straight from the keyring. The stored blob is 93 bytes although the key
  // is 32, so a change of the blob's layout shows up here.
  EXPECT_EQ(read_credential(*backend_, target).value()->size(), 93u);
  EXPECT_TRUE(unlock.has_local_unlock_key(id));
  EXPECT_EQ(unlock.unwrap_local_unlock_key(id, "Unlock your Tarnixleaf vault").value(), key_of(0x42));
  ASSERT_TRUE(unlock.remove_local_unlock_key(id));
  EXPECT_FALSE(unlock.has_local_unlock_key(id));
}

// This is the variant without polkit: it must refuse to enrol and to unwrap, yet still be able to
// remove a blob it finds.
TEST_F(SecretServiceTest, LinuxLocalUnlockIsUnavailableAndNeverVerifies) {
  auto unlock = create_linux_local_unlock();
  const VaultId id = fresh_vault_id();
  const std::string target = track(credential_target(local_unlock_service_name(), id));
  EXPECT_FALSE(unlock->check_local_unlock_available());
  EXPECT_FALSE(unlock->has_local_unlock_key(id));

  auto enrolled = unlock->enroll_local_unlock_key(id, key_of(1), false);
  ASSERT_FALSE(enrolled);
  EXPECT_EQ(enrolled.error().kind(), PlatformError::Kind::Biometric);
  // The refusal must come without a write; a blob left behind could not be opened by this service.
  EXPECT_FALSE(read_credential(*backend_, target).value());

  // A well-formed blob left by something else still cannot be opened here.
  std::vector<std::uint8_t> blob(93, 7);
  // With 93 bytes, the size of an enrolled blob, the refusal below cannot be put down to a wrong
  // length.
  blob[0] = 1;
  ASSERT_TRUE(write_credential(*backend_, target, kCredentialUserName, blob));
  auto key = unlock->unwrap_local_unlock_key(id, "");
  ASSERT_FALSE(key);
  EXPECT_EQ(display_platform_error(key.error()), "no device unlock is available on this system");
  // Removal works without a device unlock, so a leftover blob can still be cleared on such a
  // system.
  ASSERT_TRUE(unlock->remove_local_unlock_key(id));
  EXPECT_FALSE(read_credential(*backend_, target).value());
}

}  // namespace
}  // namespace tarnix::platform
