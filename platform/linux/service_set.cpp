/*
 * Builds the set of services for one start mode. What the modes share is set first, then one
 * branch picks the rest: mostly real system services for Normal, in-memory or unsupported ones for
 * both self-test modes.
 */
#include "platform/linux/service_set.hpp"

#include "platform/base/env_system_info.hpp"
#include "platform/base/memory_doubles.hpp"
#include "platform/base/thread_scheduler.hpp"
#include "platform/base/unsupported.hpp"
#include "platform/linux/linux_system_info.hpp"
#include "platform/linux/local_unlock_linux.hpp"
#include "platform/linux/secret_service_credentials.hpp"

namespace tarnix::platform {

PlatformServices build_platform_services(StartMode mode, PlatformServiceInputs inputs) {
  PlatformServices services;
  // Made before the branches because normal mode's owner authenticator is given this pointer: a
  // handle stored later is visible through it, and until then it reads 0.
  services.owner_window = std::make_shared<std::atomic<std::uintptr_t>>(0);
  services.qr_scanner = std::make_shared<UnsupportedQrCameraScanner>();
  services.scheduler = start_notify_scheduler();
  // A callable that does nothing, so callers need no check for an empty function; only the polkit
  // case replaces it.
  services.cancel_owner_prompts = [] {};
  if (mode == StartMode::Normal) {
    services.secret_store = create_credential_secret_store();
    auto authority = std::make_shared<PolkitAuthority>();
    if (authority->answers()) {
      services.local_unlock = create_polkit_local_unlock(authority);
      services.owner_authenticator = create_polkit_owner_authenticator(authority, services.owner_window);
      // The capture shares ownership, so the authority lives at least as long as this callback. It
      // is the same one the unlock and the authenticator were given.
      services.cancel_owner_prompts = [authority] { authority->cancel_pending(); };
    } else {
      services.local_unlock = create_linux_local_unlock();
      services.owner_authenticator = create_linux_owner_authenticator(services.owner_window);
    }
    services.clipboard = inputs.system_clipboard
                             ? std::move(inputs.system_clipboard)
                             : std::shared_ptr<Clipboard>(std::make_shared<UnsupportedClipboard>());
    services.system_info = std::make_shared<LinuxSystemInfo>();
    services.video_recorder = std::make_shared<UnsupportedVideoRecorder>();
  } else {
    services.secret_store = std::make_shared<MemorySecretStore>();
    services.local_unlock = std::make_shared<MemoryLocalUnlock>();
    services.owner_authenticator = std::make_shared<UnsupportedOwnerAuthenticator>();
    services.clipboard = std::make_shared<UnsupportedClipboard>();
    services.system_info = std::make_shared<EnvSystemInfo>(std::move(inputs.self_test_data_dir));
    // Without a recorder the unsupported one fills in, so the pointer is not null.
    services.video_recorder =
        inputs.self_test_recorder
            ? std::move(inputs.self_test_recorder)
            : std::shared_ptr<VideoRecorder>(std::make_shared<UnsupportedVideoRecorder>());
  }
  return services;
}

}  // namespace tarnix::platform
