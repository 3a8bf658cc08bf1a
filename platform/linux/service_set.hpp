#pragma once
// The platform services of each start mode.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/base/services.hpp"

namespace tarnix::platform {

enum class StartMode { Normal, SelfTest, SelfTestLaunchDraft };

struct PlatformServices {
  std::shared_ptr<SecretStore> secret_store;
  std::shared_ptr<LocalUnlock> local_unlock;
  std::shared_ptr<OwnerAuthenticator> owner_authenticator;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<SystemInfo> system_info;
  std::shared_ptr<QrCameraScanner> qr_scanner;
  std::shared_ptr<VideoRecorder> video_recorder;
  std::shared_ptr<NotifyScheduler> scheduler;
  // Where the setup hook stores the main window's handle once it exists; the
  // owner check uses it as the owner of its prompt.
  std::shared_ptr<std::atomic<std::uintptr_t>> owner_window;
  // Ends every owner or unlock prompt still waiting for the user (each then
  // reads as cancelled); for shutting down while one is open. Never empty.
  std::function<void()> cancel_owner_prompts;
};

struct PlatformServiceInputs {
  // The desktop clipboard (built in every mode); normal mode hands it on.
  std::shared_ptr<Clipboard> system_clipboard;
  // Self-test modes: the fresh temporary data folder.
  std::filesystem::path self_test_data_dir;
  // Self-test modes: the fake recorder; the unsupported one when absent.
  std::shared_ptr<VideoRecorder> self_test_recorder;
};

// Normal mode: Secret Service secrets, local unlock and owner check over
// polkit when it answers on the system bus (unavailable otherwise), the
// desktop clipboard, XDG system facts.
// Self-test modes: the in-memory doubles, the unsupported clipboard and owner
// check, and the environment's system facts over the given folder. Every mode
// starts the notify scheduler thread.
PlatformServices build_platform_services(StartMode mode, PlatformServiceInputs inputs);

}  // namespace tarnix::platform
