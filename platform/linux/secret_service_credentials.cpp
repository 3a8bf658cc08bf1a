/*
 * Reads, writes and deletes secret bytes in the Secret Service through libsecret's blocking calls,
 * so a caller waits until the service has answered. Reading and deleting look an item up by its
 * target alone, while writing also records the user name as an attribute. Errors come back through
 * one helper that turns a GError into a PlatformError. The factory at the end wraps the backend in
 * the store handed to normal mode.
 */
#include "platform/linux/secret_service_credentials.hpp"

#include <libsecret/secret.h>

#include <string>

namespace tarnix::platform {
namespace {

// Items carry the schema name and two attributes; lookups match the schema
// name and the target.
const SecretSchema* credential_schema() {
  // Static, so the returned pointer stays valid after the call. The entry with a null name ends
  // the attribute list.
  static const SecretSchema schema = {"com.kolvarine.tarnixleaf.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes ownership of the error and frees it, so a caller must not use it afterwards. A null error
// gives code 0 and "unknown error", which covers a store call that fails without setting one.
PlatformError from_gerror(GError* error, std::string_view action) {
  const std::int32_t code = error != nullptr ? error->code : 0;
  const std::string message =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return credential_error(code, action, message);
}

}  // namespace

std::expected<std::optional<SecureBytes>, PlatformError> SecretServiceCredentials::read_blob(
    std::string_view target) {
  const std::string target_text(target);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "target",
                                                          target_text.c_str(), nullptr);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return std::unexpected(from_gerror(error, kReadAction));
  }
  // Neither a value nor an error means no item matched: the optional is empty, unlike for an item
  // of zero bytes, which gives an optional holding an empty buffer.
  if (value == nullptr) return std::optional<SecureBytes>{};
  gsize length = 0;
  // Takes the secret out of the value; secret_password_free zeroes it.
  gchar* raw = secret_value_unref_to_password(value, &length);
  SecureBytes bytes;
  if (raw != nullptr) {
    bytes.assign(reinterpret_cast<const std::uint8_t*>(raw),
                 reinterpret_cast<const std::uint8_t*>(raw) + length);
    secret_password_free(raw);
  }
  return std::optional<SecureBytes>(std::move(bytes));
}

PlatformStatus SecretServiceCredentials::write_blob(std::string_view target, std::string_view user_name,
                                                    std::span<const std::uint8_t> bytes) {
  const std::string target_text(target);
  const std::string user_text(user_name);
  // libsecret copies the bytes into its own memory, which it zeroes on release.
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                        static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  // The target goes in twice, first as the item's label and then as the attribute that lookups
  // match. The closing nullptr ends the attribute list.
  const gboolean ok = secret_password_store_binary_sync(
      credential_schema(), SECRET_COLLECTION_DEFAULT, target_text.c_str(), value, nullptr, &error, "target",
      target_text.c_str(), "user", user_text.c_str(), nullptr);
  // The store call does not take over this reference, so it is dropped here, before the result is
  // checked, on success and failure alike.
  secret_value_unref(value);
  if (!ok || error != nullptr) return std::unexpected(from_gerror(error, kSaveAction));
  return {};
}

PlatformStatus SecretServiceCredentials::delete_blob(std::string_view target) {
  const std::string target_text(target);
  GError* error = nullptr;
  // False without an error means nothing was stored, which is success.
  (void)secret_password_clear_sync(credential_schema(), nullptr, &error, "target", target_text.c_str(),
                                   nullptr);
  if (error != nullptr) return std::unexpected(from_gerror(error, kDeleteAction));
  return {};
}

std::shared_ptr<SecretStore> create_credential_secret_store() {
  return std::make_shared<CredentialSecretStore>(std::string(s3_secret_service_name()),
                                                 std::make_shared<SecretServiceCredentials>());
}

}  // namespace tarnix::platform
