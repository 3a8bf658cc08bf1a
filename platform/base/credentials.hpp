#pragma once
// Small blobs kept by the system's credential store under a target name, and
// the secret store built on them.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/secure.hpp"
#include "platform/base/errors.hpp"
#include "platform/base/services.hpp"

namespace tarnix::platform {

// The largest blob the credential store accepts, checked before any call.
inline constexpr std::size_t kCredentialBlobLimit = 2560;
inline constexpr std::string_view kCredentialUserName = "Tarnixleaf";

// The system facility underneath: read, write and delete one blob by target
// name. Implementations map their failures with credential_error.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // None when nothing is stored under the target.
  virtual std::expected<std::optional<SecureBytes>, PlatformError> read_blob(std::string_view target) = 0;
  // Creates or replaces.
  virtual PlatformStatus write_blob(std::string_view target, std::string_view user_name,
                                    std::span<const std::uint8_t> bytes) = 0;
  // Deleting what is not there succeeds.
  virtual PlatformStatus delete_blob(std::string_view target) = 0;
};

// The system code that means "nothing stored".
inline constexpr std::int32_t kCredentialNotFoundCode = static_cast<std::int32_t>(0x80070490u);

// Shared mapping of a failed call: NotFound for the not-found code, otherwise
// Os with "… could not <action>: <system message>".
PlatformError credential_error(std::int32_t code, std::string_view action, std::string_view system_message);

inline constexpr std::string_view kReadAction = "read the credential";
inline constexpr std::string_view kSaveAction = "save the credential";
inline constexpr std::string_view kDeleteAction = "delete the credential";

std::expected<std::optional<SecureBytes>, PlatformError> read_credential(CredentialBackend& backend,
                                                                         std::string_view target);
// Refuses more than 2,560 bytes without calling the backend.
PlatformStatus write_credential(CredentialBackend& backend, std::string_view target,
                                std::string_view user_name, std::span<const std::uint8_t> bytes);
PlatformStatus delete_credential(CredentialBackend& backend, std::string_view target);

std::string_view s3_secret_service_name();

// "<service>/<vault id as lower-case hyphenated UUID>".
std::string credential_target(std::string_view service, const VaultId& vault_id);

// The secret store of normal mode: one credential per vault under the service name.
class CredentialSecretStore final : public SecretStore {
 public:
  CredentialSecretStore(std::string service_name, std::shared_ptr<CredentialBackend> backend)
      : service_name_(std::move(service_name)), backend_(std::move(backend)) {}

  PlatformStatus store_secret(const VaultId& vault_id, std::string_view secret) override;
  std::optional<SecureString> load_secret(const VaultId& vault_id) override;
  void delete_secret(const VaultId& vault_id) override;

 private:
  std::string service_name_;
  std::shared_ptr<CredentialBackend> backend_;
};

}  // namespace tarnix::platform
