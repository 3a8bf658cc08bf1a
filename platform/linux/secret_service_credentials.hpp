#pragma once
// Credentials kept by the desktop's Secret Service (gnome-keyring, KWallet …)
// through libsecret, in the default collection. Each item is found by its
// target name; nothing is ever written to a plain file.
#include "platform/base/credentials.hpp"

namespace tarnix::platform {

class SecretServiceCredentials final : public CredentialBackend {
 public:
  std::expected<std::optional<SecureBytes>, PlatformError> read_blob(std::string_view target) override;
  PlatformStatus write_blob(std::string_view target, std::string_view user_name,
                            std::span<const std::uint8_t> bytes) override;
  PlatformStatus delete_blob(std::string_view target) override;
};

// The secret store of normal mode on this system.
std::shared_ptr<SecretStore> create_credential_secret_store();

}  // namespace tarnix::platform
