// The vault-bound labels: a fixed purpose text (core/labels.hpp) followed by
// the vault id as hyphenated lower-case UUID text.
#pragma once

#include <string>

#include "core/json/vault_id.hpp"

namespace tarnix {

// 36 characters, lower-case hex: 00010203-0405-0607-0809-0a0b0c0d0e0f.
std::string format_vault_id(const json::VaultId& id);

std::string payload_label(const json::VaultId& id);
std::string recovery_label(const json::VaultId& id);
std::string recovery_backup_label(const json::VaultId& id);
std::string recovery_salt_label(const json::VaultId& id);
std::string recovery_info_label(const json::VaultId& id);
std::string fingerprint_label(const json::VaultId& id);
std::string pin_slot_label(bool decoy, const json::VaultId& id);
std::string decoy_admin_info_label(const json::VaultId& main_id);
// The decoy wrap label of (main vault id, decoy vault id), in that order.
std::string decoy_admin_aad(const json::VaultId& main_id, const json::VaultId& decoy_id);

}  // namespace tarnix
