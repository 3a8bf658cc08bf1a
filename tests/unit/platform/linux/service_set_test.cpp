#include "platform/linux/service_set.hpp"

#include <gtest/gtest.h>

#include "platform/base/env_system_info.hpp"
#include "platform/base/local_unlock.hpp"
#include "platform/base/memory_doubles.hpp"
#include "platform/base/thread_scheduler.hpp"
#include "platform/base/unsupported.hpp"
#include "platform/linux/linux_system_info.hpp"

namespace tarnix::platform {
namespace {

// A null pointer gives false, so a service that was never set fails the check instead of crashing
// it. A class derived from T passes too.
template <class T, class U>
bool is(const std::shared_ptr<U>& p) {
  return dynamic_cast<T*>(p.get()) != nullptr;
}

// Gives the test a recorder of its own to recognise. Its true answer also differs from the
// unsupported recorder's false.
class RecorderDouble final : public VideoRecorder {
 public:
  bool check_can_record_video() override { return true; }
  std::expected<std::shared_ptr<RecordingHandle>, PlatformError> open_video_recording(
      RecordingCallbacks) override {
    return std::unexpected(PlatformError::message("unused"));
  }
};

TEST(ServiceSetTest, SelfTestModesUseTheDoubles) {
  for (StartMode mode : {StartMode::SelfTest, StartMode::SelfTestLaunchDraft}) {
    auto recorder = std::make_shared<RecorderDouble>();
    // No clipboard is passed here, and the service must still be filled in, with the unsupported
    // one.
    auto services = build_platform_services(mode, {nullptr, "/tmp/Notebook-test-1", recorder});
    EXPECT_TRUE(is<MemorySecretStore>(services.secret_store));
    EXPECT_TRUE(is<MemoryLocalUnlock>(services.local_unlock));
    EXPECT_TRUE(is<UnsupportedOwnerAuthenticator>(services.owner_authenticator));
    EXPECT_TRUE(is<UnsupportedClipboard>(services.clipboard));
    EXPECT_TRUE(is<EnvSystemInfo>(services.system_info));
    EXPECT_EQ(services.system_info->get_data_dir().value(), "/tmp/Notebook-test-1");
    EXPECT_TRUE(is<UnsupportedQrCameraScanner>(services.qr_scanner));
    // Compares pointers: the recorder passed in must come back as the same object, not one of the
    // same kind.
    EXPECT_EQ(services.video_recorder, recorder);
    EXPECT_TRUE(is<ThreadScheduler>(services.scheduler));
  }
}

TEST(ServiceSetTest, NormalModeUsesThisSystem) {
  auto clipboard = std::make_shared<UnsupportedClipboard>();  // stands for the desktop clipboard
  // With no recorder passed in, normal mode has to supply the unsupported one, so callers get a
  // false answer instead of a null pointer.
  auto services = build_platform_services(StartMode::Normal, {clipboard, {}, nullptr});
  EXPECT_TRUE(is<CredentialSecretStore>(services.secret_store));
  EXPECT_TRUE(is<HelloLocalUnlock>(services.local_unlock));
  EXPECT_TRUE(is<HelloOwnerAuthenticator>(services.owner_authenticator));
  EXPECT_EQ(services.clipboard, clipboard);
  EXPECT_TRUE(is<LinuxSystemInfo>(services.system_info));
  EXPECT_TRUE(is<UnsupportedVideoRecorder>(services.video_recorder));
  EXPECT_FALSE(services.video_recorder->check_can_record_video());
  EXPECT_TRUE(is<ThreadScheduler>(services.scheduler));
  ASSERT_TRUE(services.owner_window);
  // Without polkit on the system bus (see the test environment), local unlock is never offered.
  EXPECT_FALSE(services.local_unlock->check_local_unlock_available());
}

TEST(ServiceSetTest, OwnerCheckFailsClosedOnThisSystem) {
  auto services = build_platform_services(StartMode::Normal, {});
  auto result = services.owner_authenticator->authenticate_owner("View your Notebook recovery phrase");
  // An expected that holds a value tests as true, whatever the value is, so this passes only when
  // an error came back. The error() calls below need that.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), PlatformError::Kind::Biometric);
  EXPECT_EQ(display_platform_error(result.error()),
            "System authentication is unavailable: no device unlock is available on this system");
}

}  // namespace
}  // namespace tarnix::platform
