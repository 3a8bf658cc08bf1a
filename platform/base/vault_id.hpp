#pragma once
#include <string>

#include "core/json/vault_id.hpp"

namespace tarnix::platform {

// Keyed services take the vault id as its 16 UUID bytes.
using VaultId = tarnix::json::VaultId;

// The 36-character lower-case hyphenated form, e.g. "0f8fad5b-d9cb-469f-a165-70867728950e".
inline std::string vault_id_text(const VaultId& id) {
  return id.to_lower();
}

}  // namespace tarnix::platform
