/*
 * Checks two kinds of doubles for platform services. The memory ones must keep keys and secrets
 * apart by vault, replace on a second store and accept removal of what is not there. The
 * unsupported ones must fail with a fixed error kind and text, or report nothing to read, and must
 * let go of callbacks they were given without calling them.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/base/memory_doubles.hpp"
#include "platform/base/unsupported.hpp"
#include "test_ids.hpp"

namespace tarnix::platform {
namespace {
using testing::kVaultA;
using testing::kVaultB;

// Keys with different fill bytes differ, so a test can tell which enrollment it got back.
VaultKey filled_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return VaultKey(bytes);
}

TEST(MemoryLocalUnlockTest, UnknownVaultIsNotFound) {
  MemoryLocalUnlock unlock;
  // Availability concerns the service and not a vault, so it holds before anything is enrolled.
  EXPECT_TRUE(unlock.check_local_unlock_available());
  EXPECT_FALSE(unlock.has_local_unlock_key(kVaultA));
  auto key = unlock.unwrap_local_unlock_key(kVaultA, "Unlock your Tarnixleaf vault");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), PlatformError::Kind::NotFound);
  EXPECT_EQ(display_platform_error(key.error()), "Keychain item not found.");
}

TEST(MemoryLocalUnlockTest, SecondEnrollmentReplacesTheFirstAndRemoveForgets) {
  MemoryLocalUnlock unlock;
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, filled_key(1), false));
  // The last argument differs from that of the first enrollment, and the key is replaced all the
  // same.
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultA, filled_key(2), true));
  ASSERT_TRUE(unlock.enroll_local_unlock_key(kVaultB, filled_key(3), false));
  EXPECT_EQ(unlock.unwrap_local_unlock_key(kVaultA, "").value(), filled_key(2));
  EXPECT_EQ(unlock.unwrap_local_unlock_key(kVaultB, "").value(), filled_key(3));

  ASSERT_TRUE(unlock.remove_local_unlock_key(kVaultA));
  EXPECT_FALSE(unlock.has_local_unlock_key(kVaultA));
  EXPECT_TRUE(unlock.has_local_unlock_key(kVaultB));
  // Removing what was never stored succeeds and changes nothing.
  EXPECT_TRUE(unlock.remove_local_unlock_key(kVaultA));
  EXPECT_TRUE(unlock.has_local_unlock_key(kVaultB));
}

TEST(MemorySecretStoreTest, StoreReplaceLoadDelete) {
  MemorySecretStore store;
  EXPECT_FALSE(store.load_secret(kVaultA));
  ASSERT_TRUE(store.store_secret(kVaultA, "first"));
  ASSERT_TRUE(store.store_secret(kVaultA, "second"));
  // An empty secret still counts as stored: loading it gives a value whose view is empty, unlike a
  // deleted one, which gives no value.
  ASSERT_TRUE(store.store_secret(kVaultB, ""));
  EXPECT_EQ(store.load_secret(kVaultA)->view(), "second");
  EXPECT_EQ(store.load_secret(kVaultB)->view(), "");
  store.delete_secret(kVaultA);
  EXPECT_FALSE(store.load_secret(kVaultA));
  store.delete_secret(kVaultA);  // unknown id: nothing happens
  // Tests that a value is present, not that it has text; vault B's is empty and must outlast both
  // deletes of vault A.
  EXPECT_TRUE(store.load_secret(kVaultB));
}

TEST(UnsupportedServicesTest, FailWithTheirTexts) {
  UnsupportedClipboard clipboard;
  auto copied = clipboard.copy_sensitive_text("secret", std::chrono::seconds(60));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind(), PlatformError::Kind::Message);
  EXPECT_EQ(display_platform_error(copied.error()),
            "Clipboard handling is not implemented on this platform yet.");
  // Returns nothing to check; the call only has to come back without throwing. The reads after it
  // have no error text and simply give nothing.
  clipboard.clear_clipboard_now();
  EXPECT_FALSE(clipboard.read_clipboard_text());
  EXPECT_FALSE(clipboard.read_clipboard_image());
  EXPECT_TRUE(clipboard.read_clipboard_files().empty());

  UnsupportedOwnerAuthenticator owner;
  auto confirmed = owner.authenticate_owner("View your Notebook recovery phrase");
  ASSERT_FALSE(confirmed);
  EXPECT_EQ(confirmed.error().kind(), PlatformError::Kind::Message);
  EXPECT_EQ(display_platform_error(confirmed.error()),
            "Device owner authentication is not implemented on this platform yet.");

  UnsupportedVideoRecorder recorder;
  EXPECT_FALSE(recorder.check_can_record_video());
}

TEST(UnsupportedServicesTest, CameraAndRecorderReleaseTheirCallbacksUncalled) {
  // Each callback captures its own copy of this pointer, so the use count tells how many are still
  // alive: 1 here, 4 once the three scan callbacks exist, and 1 again when they are all destroyed.
  auto witness = std::make_shared<int>(0);
  int calls = 0;
  {
    QrScanCallbacks callbacks{[witness, &calls](std::string) { ++calls; },
                              [witness, &calls](std::string) { ++calls; },
                              [witness, &calls](std::vector<std::uint8_t>) { ++calls; }};
    UnsupportedQrCameraScanner scanner;
    // The callbacks variable is still in scope at the count below, so a scanner that left them in
    // place, or stored them, would keep the count above 1.
    auto scan = scanner.start_qr_camera_scan(std::move(callbacks));
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().kind(), PlatformError::Kind::Unsupported);
    EXPECT_EQ(display_platform_error(scan.error()),
              "Camera QR scanning is not implemented on this platform yet.");
    // Released by the scanner before it returned, not by our scope.
    EXPECT_EQ(witness.use_count(), 1);
  }
  {
    // Four callbacks this time, which lift the count to 5 before the call.
    RecordingCallbacks callbacks{[witness, &calls](std::vector<std::uint8_t>) { ++calls; },
                                 [witness, &calls](std::vector<std::uint8_t>) { ++calls; },
                                 [witness, &calls](std::optional<std::string>) { ++calls; },
                                 [witness, &calls](std::string) { ++calls; }};
    UnsupportedVideoRecorder recorder;
    auto recording = recorder.open_video_recording(std::move(callbacks));
    ASSERT_FALSE(recording);
    // Unavailable, where the camera scan gives Unsupported: a caller that branches on the kind
    // sees two different cases.
    EXPECT_EQ(recording.error().kind(), PlatformError::Kind::Unavailable);
    EXPECT_EQ(display_platform_error(recording.error()),
              "Video recording is not available on this platform yet.");
    EXPECT_EQ(witness.use_count(), 1);
  }
  // The failure travels in the return value alone; the callbacks that take a string must not
  // report it a second time.
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tarnix::platform
