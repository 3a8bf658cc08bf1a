#pragma once
// Names of sealed sync objects: ids keyed by the vault key, the logical names
// built from them, and the additional data that binds a sealed object to its
// vault, kind and id.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json/vault_id.hpp"
#include "core/sync/object_names.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix {

inline constexpr std::size_t kObjectIdLength = 64;
inline constexpr std::string_view kChangeExtension = "tarnixchange";
inline constexpr std::string_view kBlobExtension = "tarnixblob";
inline constexpr std::string_view kCheckpointObjectName = "Checkpoint.tarnixvault";

// Sealed size limits, nonce and tag included.
inline constexpr std::uint64_t kChangeObjectLimit = 16'777'216;
inline constexpr std::uint64_t kBlobObjectLimit = 33'554'432;

// The 64 lower-case hex digits of SHA-256 over `bytes`.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);

// HMAC-SHA-256 under the vault key over kind label, "\n", content; lower-case hex.
std::string derive_object_id(const VaultKey& key, std::span<const std::uint8_t> content,
                             std::string_view kind_label);
std::string derive_object_id(const VaultKey& key, std::string_view content, std::string_view kind_label);

// Exactly 64 characters of [0-9a-f].
bool is_object_id(std::string_view id);

// "<id>.tarnixchange" and "<id>.tarnixblob".
std::string change_object_name(std::string_view change_id);
std::string blob_object_name(std::string_view blob_id);

// AAD label, the lower-case hyphenated vault id, "/", kind label, "/", id.
std::string sync_object_aad(const json::VaultId& vault_id, std::string_view kind_label,
                            std::string_view object_id);

}  // namespace tarnix
