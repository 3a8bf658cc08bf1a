#pragma once
// Local unlock and the owner check on Linux. Where polkit answers on the system
// bus, the owner check is a polkit authorization and the quick-unlock key is a
// Secret Service key this program uses only after one (see polkit_consent.hpp
// and secret_key_credentials.hpp); other programs of the user can read it.
// Without polkit both report themselves unavailable: local unlock is never
// offered and the owner check fails closed. The portable logic above them is
// the same as everywhere.
#include "platform/base/local_unlock.hpp"
#include "platform/linux/polkit_authority.hpp"

namespace tarnix::platform {

class UnavailableKeyCredentials final : public KeyCredentialBackend {
 public:
  std::expected<bool, std::string> is_supported() override { return false; }
  std::expected<KeyCredentialRetrieval, std::string> request_create(std::string_view name) override;
  std::expected<KeyCredentialRetrieval, std::string> open(std::string_view name) override;
  std::expected<void, std::string> remove(std::string_view) override { return {}; }
};

class UnavailableUserConsent final : public UserConsentBackend {
 public:
  std::expected<ConsentAvailability, std::string> check_availability() override;
  std::expected<ConsentResult, std::string> request_verification(std::uintptr_t, std::string_view) override;
  std::uintptr_t foreground_window() override { return 0; }
};

inline constexpr std::string_view kNoDeviceUnlockMessage = "no device unlock is available on this system";

// Without polkit: blobs in the Secret Service, no key credentials, no owner check.
std::shared_ptr<HelloLocalUnlock> create_linux_local_unlock();
std::shared_ptr<HelloOwnerAuthenticator> create_linux_owner_authenticator(
    std::shared_ptr<std::atomic<std::uintptr_t>> owner_window);

// With polkit: blobs and quick-unlock keys in the Secret Service, signing and
// the owner check confirmed through the given authority.
std::shared_ptr<HelloLocalUnlock> create_polkit_local_unlock(std::shared_ptr<PolkitAuthority> authority);
std::shared_ptr<HelloOwnerAuthenticator> create_polkit_owner_authenticator(
    std::shared_ptr<PolkitAuthority> authority, std::shared_ptr<std::atomic<std::uintptr_t>> owner_window);

}  // namespace tarnix::platform
