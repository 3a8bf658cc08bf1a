/*
 * Pairs the portable unlock and owner-check logic with the Linux backends, once for systems where
 * polkit answers and once for those where it does not. The factories only wire objects together:
 * local unlock gets a blob store and a key backend, the owner check gets a consent backend and the
 * shared owner window. The Unavailable backends refuse with one common message, so without polkit
 * no key credential is created or opened and no owner is verified.
 */
#include "platform/linux/local_unlock_linux.hpp"

#include "platform/linux/polkit_consent.hpp"
#include "platform/linux/secret_key_credentials.hpp"
#include "platform/linux/secret_service_credentials.hpp"

namespace tarnix::platform {

std::expected<KeyCredentialRetrieval, std::string> UnavailableKeyCredentials::request_create(
    std::string_view) {
  return std::unexpected(std::string(kNoDeviceUnlockMessage));
}

std::expected<KeyCredentialRetrieval, std::string> UnavailableKeyCredentials::open(std::string_view) {
  return std::unexpected(std::string(kNoDeviceUnlockMessage));
}

std::expected<ConsentAvailability, std::string> UnavailableUserConsent::check_availability() {
  return std::unexpected(std::string(kNoDeviceUnlockMessage));
}

std::expected<ConsentResult, std::string> UnavailableUserConsent::request_verification(std::uintptr_t,
                                                                                       std::string_view) {
  // Never reached through the authenticator (availability fails first); refuse all the same.
  return std::unexpected(std::string(kNoDeviceUnlockMessage));
}

std::shared_ptr<HelloLocalUnlock> create_linux_local_unlock() {
  return std::make_shared<HelloLocalUnlock>(std::make_shared<SecretServiceCredentials>(),
                                            std::make_shared<UnavailableKeyCredentials>());
}

std::shared_ptr<HelloOwnerAuthenticator> create_linux_owner_authenticator(
    std::shared_ptr<std::atomic<std::uintptr_t>> owner_window) {
  return std::make_shared<HelloOwnerAuthenticator>(std::make_shared<UnavailableUserConsent>(),
                                                   std::move(owner_window));
}

// The authority holds the bus connection and the checks in flight, so giving the same one to both
// polkit factories lets a single cancel_pending() end prompts started from either side.
std::shared_ptr<HelloLocalUnlock> create_polkit_local_unlock(std::shared_ptr<PolkitAuthority> authority) {
  return std::make_shared<HelloLocalUnlock>(
      std::make_shared<SecretServiceCredentials>(),
      std::make_shared<SecretServiceKeyCredentials>(std::move(authority)));
}

std::shared_ptr<HelloOwnerAuthenticator> create_polkit_owner_authenticator(
    std::shared_ptr<PolkitAuthority> authority, std::shared_ptr<std::atomic<std::uintptr_t>> owner_window) {
  return std::make_shared<HelloOwnerAuthenticator>(std::make_shared<PolkitUserConsent>(std::move(authority)),
                                                   std::move(owner_window));
}

}  // namespace tarnix::platform
