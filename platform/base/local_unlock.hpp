#pragma once
// Local unlock and the owner check over the device's key-credential and
// user-consent facilities. The vault key never reaches the facility: a
// per-vault key credential signs a fixed text, the signature becomes an
// AES-256-GCM key by HKDF-SHA-256, and that key wraps the vault key. The
// 93-byte wrapped blob is kept in the credential store.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/random.hpp"
#include "core/util/secure.hpp"
#include "platform/base/credentials.hpp"
#include "platform/base/services.hpp"

namespace tarnix::platform {

// Status values of the key-credential facility, numbered as the facility numbers them.
enum class KeyCredentialStatus : int {
  Success = 0,
  UnknownError = 1,
  NotFound = 2,
  UserCanceled = 3,
  UserPrefersPassword = 4,
  CredentialAlreadyExists = 5,
  SecurityDeviceLocked = 6,
};

struct KeyCredentialSignResult {
  KeyCredentialStatus status = KeyCredentialStatus::UnknownError;
  SecureBytes signature;
};

// One key credential. Signing the same data with the same credential must give
// the same signature every time.
class KeyCredential {
 public:
  virtual ~KeyCredential() = default;
  // May prompt the user. An unexpected value is the facility's error message.
  virtual std::expected<KeyCredentialSignResult, std::string> request_sign(
      std::span<const std::uint8_t> data) = 0;
};

struct KeyCredentialRetrieval {
  KeyCredentialStatus status = KeyCredentialStatus::UnknownError;
  std::shared_ptr<KeyCredential> credential;  // present on Success
};

class KeyCredentialBackend {
 public:
  virtual ~KeyCredentialBackend() = default;
  virtual std::expected<bool, std::string> is_supported() = 0;
  // Creates the named credential, replacing an existing one (prompts).
  virtual std::expected<KeyCredentialRetrieval, std::string> request_create(std::string_view name) = 0;
  virtual std::expected<KeyCredentialRetrieval, std::string> open(std::string_view name) = 0;
  virtual std::expected<void, std::string> remove(std::string_view name) = 0;
};

enum class ConsentAvailability : int {
  Available = 0,
  DeviceNotPresent = 1,
  NotConfiguredForUser = 2,
  DisabledByPolicy = 3,
  DeviceBusy = 4,
};

enum class ConsentResult : int {
  Verified = 0,
  DeviceNotPresent = 1,
  NotConfiguredForUser = 2,
  DisabledByPolicy = 3,
  DeviceBusy = 4,
  RetriesExhausted = 5,
  Canceled = 6,
};

class UserConsentBackend {
 public:
  virtual ~UserConsentBackend() = default;
  virtual std::expected<ConsentAvailability, std::string> check_availability() = 0;
  // Blocks until the user answers; the dialog is owned by the given window.
  virtual std::expected<ConsentResult, std::string> request_verification(std::uintptr_t owner_window,
                                                                         std::string_view message) = 0;
  // The window in front, used as owner while none has been set.
  virtual std::uintptr_t foreground_window() = 0;
};

// The wrapped-key blob.
inline constexpr std::size_t kLocalUnlockBlobSize = 93;
inline constexpr std::uint8_t kLocalUnlockBlobVersion = 1;

struct LocalUnlockBlob {
  std::array<std::uint8_t, 32> salt{};
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 48> sealed_key{};  // encrypted 32-byte key + 16-byte tag
};

std::array<std::uint8_t, kLocalUnlockBlobSize> encode_local_unlock_blob(const LocalUnlockBlob& blob);
// None unless exactly 93 bytes with version 1.
std::optional<LocalUnlockBlob> parse_local_unlock_blob(std::span<const std::uint8_t> bytes);

std::string_view local_unlock_service_name();
// "Tarnixleaf Local Unlock <vault id>".
std::string local_unlock_key_credential_name(const VaultId& vault_id);
// The fixed label followed by the vault id text.
std::string local_unlock_signed_text(const VaultId& vault_id);
SecureBytes derive_hello_wrap_key(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> salt,
                                  const VaultId& vault_id);

PlatformError map_key_credential_status(KeyCredentialStatus status);
// A failed facility call: Biometric carrying the facility's own message.
PlatformError hello_winrt_error(const std::string& message);
PlatformError hello_data_mismatch_error();
PlatformError wrap_key_failed_error();
PlatformError hello_not_set_up_error();

// The blob's sealed key: the vault key encrypted with AES-256-GCM under the
// wrap key and the 12-byte nonce, with the vault's signed text as associated
// data. A cipher failure is wrap_key_failed_error().
std::expected<std::array<std::uint8_t, 48>, PlatformError> wrap_local_unlock_key(
    std::span<const std::uint8_t> wrap_key, std::span<const std::uint8_t> nonce, const VaultId& vault_id,
    const VaultKey& vault_key);

// Signs the vault's text; the signature must be at least 32 bytes.
std::expected<SecureBytes, PlatformError> sign_with_hello_key(KeyCredential& credential,
                                                              const VaultId& vault_id);

class HelloLocalUnlock final : public LocalUnlock {
 public:
  HelloLocalUnlock(std::shared_ptr<CredentialBackend> credentials, std::shared_ptr<KeyCredentialBackend> keys,
                   RandomSource& random = system_random())
      : credentials_(std::move(credentials)), keys_(std::move(keys)), random_(random) {}

  bool check_local_unlock_available() override;
  bool has_local_unlock_key(const VaultId& vault_id) override;
  std::expected<VaultKey, PlatformError> unwrap_local_unlock_key(const VaultId& vault_id,
                                                                 std::string_view prompt) override;
  PlatformStatus enroll_local_unlock_key(const VaultId& vault_id, const VaultKey& vault_key,
                                         bool allow_password_fallback) override;
  PlatformStatus remove_local_unlock_key(const VaultId& vault_id) override;

 private:
  std::shared_ptr<CredentialBackend> credentials_;
  std::shared_ptr<KeyCredentialBackend> keys_;
  RandomSource& random_;
};

class HelloOwnerAuthenticator final : public OwnerAuthenticator {
 public:
  explicit HelloOwnerAuthenticator(std::shared_ptr<UserConsentBackend> consent,
                                   std::shared_ptr<std::atomic<std::uintptr_t>> owner_window =
                                       std::make_shared<std::atomic<std::uintptr_t>>(0))
      : consent_(std::move(consent)), owner_window_(std::move(owner_window)) {}

  PlatformStatus authenticate_owner(std::string_view reason) override;
  void set_owner_window(std::uintptr_t window) { owner_window_->exchange(window); }

 private:
  std::shared_ptr<UserConsentBackend> consent_;
  std::shared_ptr<std::atomic<std::uintptr_t>> owner_window_;
};

}  // namespace tarnix::platform
