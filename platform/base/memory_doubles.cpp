/*
 * Keeps secrets and vault keys in maps in process memory, keyed by the vault id's text. Each
 * operation on a map holds its lock, and the id text is built beforehand to keep that time short.
 * Nothing here prompts or contacts a system facility.
 */
#include "platform/base/memory_doubles.hpp"

namespace tarnix::platform {

PlatformStatus MemorySecretStore::store_secret(const VaultId& vault_id, std::string_view secret) {
  SecureString copy(secret);
  std::string id = vault_id_text(vault_id);
  // Declared outside the locked block, so an overwritten secret is destroyed only after the lock
  // is released.
  SecureString replaced;
  {
    auto secrets = secrets_.lock();
    auto [it, inserted] = secrets->try_emplace(std::move(id));
    if (!inserted) replaced = std::move(it->second);
    it->second = std::move(copy);
  }
  return {};
}

std::optional<SecureString> MemorySecretStore::load_secret(const VaultId& vault_id) {
  const std::string id = vault_id_text(vault_id);
  auto secrets = secrets_.lock();
  auto it = secrets->find(id);
  if (it == secrets->end()) return std::nullopt;
  return it->second;
}

void MemorySecretStore::delete_secret(const VaultId& vault_id) {
  const std::string id = vault_id_text(vault_id);
  // Declared before the lock, so it is destroyed after it: the erased secret outlives the locked
  // section.
  SecureString removed;
  auto secrets = secrets_.lock();
  auto it = secrets->find(id);
  if (it == secrets->end()) return;
  removed = std::move(it->second);
  secrets->erase(it);
}

bool MemoryLocalUnlock::has_local_unlock_key(const VaultId& vault_id) {
  const std::string id = vault_id_text(vault_id);
  return keys_.lock()->contains(id);
}

// The returned key is copied while the lock is held; the prompt text is ignored.
std::expected<VaultKey, PlatformError> MemoryLocalUnlock::unwrap_local_unlock_key(const VaultId& vault_id,
                                                                                  std::string_view) {
  const std::string id = vault_id_text(vault_id);
  auto keys = keys_.lock();
  auto it = keys->find(id);
  if (it == keys->end()) return std::unexpected(PlatformError::not_found());
  return it->second;
}

PlatformStatus MemoryLocalUnlock::enroll_local_unlock_key(const VaultId& vault_id, const VaultKey& vault_key,
                                                          bool) {
  std::string id = vault_id_text(vault_id);
  auto keys = keys_.lock();
  keys->insert_or_assign(std::move(id), vault_key);  // the replaced key is overwritten in place
  return {};
}

// Removing an id with no key is a success, because erase then does nothing.
PlatformStatus MemoryLocalUnlock::remove_local_unlock_key(const VaultId& vault_id) {
  const std::string id = vault_id_text(vault_id);
  keys_.lock()->erase(id);
  return {};
}

}  // namespace tarnix::platform
