/*
 * Keeps one secret per vault in a credential backend. CredentialSecretStore builds the target from
 * its service name and the vault id, then goes through the free functions, which add the size
 * check on writing and otherwise pass the call on. Storing reports its errors, while loading and
 * deleting hide them from the caller.
 */
#include "platform/base/credentials.hpp"

#include "platform/base/text.hpp"

namespace tarnix::platform {

PlatformError credential_error(std::int32_t code, std::string_view action, std::string_view system_message) {
  if (code == kCredentialNotFoundCode) return PlatformError::not_found();
  std::string message = "Windows Credential Manager could not ";
  message += action;
  message += ": ";
  message += system_message;
  return PlatformError::os(std::move(message), code);
}

std::expected<std::optional<SecureBytes>, PlatformError> read_credential(CredentialBackend& backend,
                                                                         std::string_view target) {
  return backend.read_blob(target);
}

PlatformStatus write_credential(CredentialBackend& backend, std::string_view target,
                                std::string_view user_name, std::span<const std::uint8_t> bytes) {
  // The limit itself is allowed: 2560 bytes go to the backend, 2561 do not. The message gives the
  // size and nothing of the content.
  if (bytes.size() > kCredentialBlobLimit) {
    return std::unexpected(PlatformError::message("Credential is too large for Windows Credential Manager (" +
                                                  std::to_string(bytes.size()) + " bytes)."));
  }
  return backend.write_blob(target, user_name, bytes);
}

PlatformStatus delete_credential(CredentialBackend& backend, std::string_view target) {
  return backend.delete_blob(target);
}

std::string_view s3_secret_service_name() {
  return "com.kolvarine.tarnixleaf.s3-secret";
}

// Storing, loading and deleting must all build the target here; a different form would no longer
// find the credentials already stored.
std::string credential_target(std::string_view service, const VaultId& vault_id) {
  std::string target(service);
  target += '/';
  target += vault_id_text(vault_id);
  return target;
}

PlatformStatus CredentialSecretStore::store_secret(const VaultId& vault_id, std::string_view secret) {
  const SecureString copy(secret);
  return write_credential(*backend_, credential_target(service_name_, vault_id), kCredentialUserName,
                          copy.bytes());
}

// A backend error, a missing entry and bytes that are not UTF-8 all give none, so a caller cannot
// tell them apart.
std::optional<SecureString> CredentialSecretStore::load_secret(const VaultId& vault_id) {
  auto read = read_credential(*backend_, credential_target(service_name_, vault_id));
  if (!read || !*read) return std::nullopt;
  // The raw copy is SecureBytes and is zeroed on release whatever happens here.
  const SecureBytes& raw = **read;
  const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (!is_valid_utf8(text)) return std::nullopt;
  return SecureString(text);
}

// The interface returns nothing, so a failed delete is dropped and the secret may still be stored.
void CredentialSecretStore::delete_secret(const VaultId& vault_id) {
  (void)delete_credential(*backend_, credential_target(service_name_, vault_id));
}

}  // namespace tarnix::platform
