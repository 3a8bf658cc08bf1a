#pragma once
// In-memory stand-ins for the secret store and local unlock, used by the
// self-test modes and by tests.
#include <atomic>
#include <string>
#include <unordered_map>

#include "core/util/guarded.hpp"
#include "platform/base/services.hpp"

namespace tarnix::platform {

class MemorySecretStore final : public SecretStore {
 public:
  PlatformStatus store_secret(const VaultId& vault_id, std::string_view secret) override;
  std::optional<SecureString> load_secret(const VaultId& vault_id) override;
  void delete_secret(const VaultId& vault_id) override;

 private:
  // SecureString zeroes a replaced or removed value when it is released.
  Guarded<std::unordered_map<std::string, SecureString>> secrets_;
};

class MemoryLocalUnlock final : public LocalUnlock {
 public:
  bool check_local_unlock_available() override { return available_.load(); }
  bool has_local_unlock_key(const VaultId& vault_id) override;
  std::expected<VaultKey, PlatformError> unwrap_local_unlock_key(const VaultId& vault_id,
                                                                 std::string_view prompt) override;
  PlatformStatus enroll_local_unlock_key(const VaultId& vault_id, const VaultKey& vault_key,
                                         bool allow_password_fallback) override;
  PlatformStatus remove_local_unlock_key(const VaultId& vault_id) override;

  void set_available(bool available) { available_.store(available); }

 private:
  std::atomic<bool> available_{true};
  Guarded<std::unordered_map<std::string, VaultKey>> keys_;  // VaultKey zeroes itself
};

}  // namespace tarnix::platform
