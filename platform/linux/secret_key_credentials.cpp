/*
 * Keeps quick-unlock keys in the Secret Service and signs with them after a polkit confirmation.
 * request_create() stores a fresh random key and open() only looks for one; both hand out a
 * credential that holds the name and the authority but no key. Each request_sign() then asks
 * polkit, fetches the key by name, computes the MAC and releases the key.
 */
#include "platform/linux/secret_key_credentials.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <string>

#include "core/util/crypto.hpp"
#include "platform/linux/polkit_actions.hpp"
#include "platform/linux/polkit_consent.hpp"

namespace tarnix::platform {
namespace {

// Used both to create a key and to check a stored one, so a different size would make keys already
// in the keyring count as invalid.
constexpr std::size_t kKeySize = 32;

// Distinct from the credential schema of the S3 secret and the wrapped blobs.
const SecretSchema* key_schema() {
  // Without the flag that ignores schema names, libsecret matches the schema name too, so an item
  // of another schema with the same "name" is not found. The null entry ends the attribute list.
  static const SecretSchema schema = {"com.kolvarine.tarnixleaf.QuickUnlockKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

// Frees the error, so callers must not touch their pointer afterwards. The first argument is a
// verb that fits the sentence, such as "read" or "store".
std::string secret_service_failure(std::string_view what, GError* error) {
  std::string text = "The Secret Service could not " + std::string(what) + " the quick-unlock key: ";
  text += error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// Since the key is looked up by name for each signature, a credential opened earlier signs with
// the new key once request_create() has replaced it, and reports NotFound once the key is removed.
class SecretServiceKeyCredential final : public KeyCredential {
 public:
  SecretServiceKeyCredential(std::shared_ptr<PolkitAuthority> authority, std::string name)
      : authority_(std::move(authority)), name_(std::move(name)) {}

  std::expected<KeyCredentialSignResult, std::string> request_sign(
      std::span<const std::uint8_t> data) override {
    // The owner first; nothing is read from the keyring unless they confirm.
    auto confirmed =
        polkit_owner_answer(authority_->check_authorization(kPolkitUnlockAction), kPolkitUnlockAction);
    // A failure to ask becomes an error text, while a refusal by the user becomes a UserCanceled
    // status.
    if (!confirmed) return std::unexpected(confirmed.error());
    if (!*confirmed) return KeyCredentialSignResult{KeyCredentialStatus::UserCanceled, {}};

    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(key_schema(), nullptr, &error, "name", name_.c_str(), nullptr);
    // The lookup returns null both on failure and when nothing matches, so the error must be
    // tested before null can be read as NotFound.
    if (error != nullptr) {
      if (value != nullptr) secret_value_unref(value);
      return std::unexpected(secret_service_failure("read", error));
    }
    if (value == nullptr) return KeyCredentialSignResult{KeyCredentialStatus::NotFound, {}};
    // The key stays in libsecret's own zeroing memory; the MAC is computed there.
    gsize length = 0;
    const gchar* key = secret_value_get(value, &length);
    // An item of another length, say 31 bytes, is refused and not used as a weaker key. The key
    // pointer belongs to value, so value is released only after the last use of key.
    if (key == nullptr || length != kKeySize) {
      secret_value_unref(value);
      return std::unexpected(std::string("The stored quick-unlock key is invalid."));
    }
    auto mac = crypto::hmac_sha256({reinterpret_cast<const std::uint8_t*>(key), length}, data);
    secret_value_unref(value);
    KeyCredentialSignResult result{KeyCredentialStatus::Success, secure_bytes(mac)};
    // Wiped only after the result has been built from it. OPENSSL_cleanse is used because a
    // compiler may drop a plain memset on memory that is not read again.
    OPENSSL_cleanse(mac.data(), mac.size());
    return result;
  }

 private:
  std::shared_ptr<PolkitAuthority> authority_;
  std::string name_;
};

}  // namespace

// Tests polkit only, not the keyring. An unreachable bus gives false and not an error.
std::expected<bool, std::string> SecretServiceKeyCredentials::is_supported() {
  return authority_->answers();
}

std::expected<KeyCredentialRetrieval, std::string> SecretServiceKeyCredentials::request_create(
    std::string_view name) {
  // A string_view need not end in a zero byte, which the C calls below require.
  const std::string name_text(name);
  SecureBytes key(kKeySize);
  random_.fill(key);
  // libsecret copies the key into its own memory, which it zeroes on release.
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.data()),
                                        static_cast<gssize>(key.size()), "application/octet-stream");
  GError* error = nullptr;
  // The name serves as both the visible label and the lookup attribute. Replacing a key is final:
  // signatures made with the old one cannot be produced again, nor can anything derived from them.
  const gboolean stored =
      secret_password_store_binary_sync(key_schema(), SECRET_COLLECTION_DEFAULT, name_text.c_str(), value,
                                        nullptr, &error, "name", name_text.c_str(), nullptr);
  secret_value_unref(value);
  if (!stored || error != nullptr) return std::unexpected(secret_service_failure("store", error));
  return KeyCredentialRetrieval{KeyCredentialStatus::Success,
                                std::make_shared<SecretServiceKeyCredential>(authority_, name_text)};
}

std::expected<KeyCredentialRetrieval, std::string> SecretServiceKeyCredentials::open(std::string_view name) {
  const std::string name_text(name);
  GError* error = nullptr;
  // With no search flags libsecret neither unlocks the item nor loads its secret, so a key in a
  // locked keyring is found without a prompt.
  GList* found = secret_password_search_sync(key_schema(), SECRET_SEARCH_NONE, nullptr, &error, "name",
                                             name_text.c_str(), nullptr);
  if (error != nullptr) {
    g_list_free_full(found, g_object_unref);
    return std::unexpected(secret_service_failure("find", error));
  }
  // Recorded before the list is freed; an empty result is a null list, which g_list_free_full
  // accepts.
  const bool exists = found != nullptr;
  g_list_free_full(found, g_object_unref);
  if (!exists) return KeyCredentialRetrieval{KeyCredentialStatus::NotFound, nullptr};
  return KeyCredentialRetrieval{KeyCredentialStatus::Success,
                                std::make_shared<SecretServiceKeyCredential>(authority_, name_text)};
}

// Removing a name that has no key succeeds, so the call can be repeated.
std::expected<void, std::string> SecretServiceKeyCredentials::remove(std::string_view name) {
  const std::string name_text(name);
  GError* error = nullptr;
  // False without an error means nothing was stored.
  (void)secret_password_clear_sync(key_schema(), nullptr, &error, "name", name_text.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(secret_service_failure("delete", error));
  return {};
}

}  // namespace tarnix::platform
