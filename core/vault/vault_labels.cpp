/*
 * Builds the texts that tie a key or a sealed part to one purpose and one vault: a prefix followed
 * by the id. Both sides of an operation must build the same text, so a changed prefix or id format
 * would cut off existing data.
 */
#include "core/vault/vault_labels.hpp"

#include <string_view>

#include "core/labels.hpp"

namespace tarnix {
namespace {

std::string bound(std::string_view prefix, const json::VaultId& id) {
  std::string out(prefix);
  out += format_vault_id(id);
  return out;
}

}  // namespace

// Lower case here, while vault documents store the id in upper case; the two forms are not
// interchangeable.
std::string format_vault_id(const json::VaultId& id) {
  return id.to_lower();
}

std::string payload_label(const json::VaultId& id) {
  return bound(labels::kPayloadPrefix, id);
}
std::string recovery_label(const json::VaultId& id) {
  return bound(labels::kRecoveryPrefix, id);
}
std::string recovery_backup_label(const json::VaultId& id) {
  return bound(labels::kRecoveryBackupPrefix, id);
}
std::string recovery_salt_label(const json::VaultId& id) {
  return bound(labels::kRecoverySaltPrefix, id);
}
std::string recovery_info_label(const json::VaultId& id) {
  return bound(labels::kRecoveryInfoPrefix, id);
}
std::string fingerprint_label(const json::VaultId& id) {
  return bound(labels::kFingerprintPrefix, id);
}

std::string pin_slot_label(bool decoy, const json::VaultId& id) {
  return bound(decoy ? labels::kPinSlotDecoyPrefix : labels::kPinSlotMainPrefix, id);
}

std::string decoy_admin_info_label(const json::VaultId& main_id) {
  return bound(labels::kDecoyAdminInfoPrefix, main_id);
}

// Both ids enter the text, so pairing the main vault with another decoy gives another label.
std::string decoy_admin_aad(const json::VaultId& main_id, const json::VaultId& decoy_id) {
  std::string out = bound(labels::kDecoyWrapPrefix, main_id);
  out += labels::kDecoyWrapSeparator;
  out += format_vault_id(decoy_id);
  return out;
}

}  // namespace tarnix
