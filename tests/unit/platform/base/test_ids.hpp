/*
 * Gives tests two distinct, already parsed vault ids, shared as inline constants by the sources
 * that include this header.
 */
#pragma once
#include <string_view>

#include "platform/base/vault_id.hpp"

namespace tarnix::platform::testing {

inline VaultId vault_id(std::string_view text) {
  return VaultId::parse(text).value();
}

inline const VaultId kVaultA = vault_id("0f8fad5b-d9cb-469f-a165-70867728950e");
inline const VaultId kVaultB = vault_id("7c9e6679-7425-40de-944b-e07fc1f90ae7");

}  // namespace tarnix::platform::testing
