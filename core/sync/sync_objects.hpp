#pragma once
// Sealed sync objects: storing them write-once under their keyed names,
// opening and fetching them (through the local cache of sealed bytes).
//
// Layout: nonce (12) || AES-256-GCM ciphertext || tag (16), under the vault
// key, with the additional data of sync_object_aad.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/object_id.hpp"
#include "core/sync/sync_context.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

std::string derive_object_id(const SyncContext& context, std::span<const std::uint8_t> content,
                             std::string_view kind_label);

// Makes sure the bucket holds the sealed object of `content` under `name`:
// writes it when absent, verifies it when known or already present.
std::expected<void, CoreError> seal_and_put_object(const SyncContext& context,
                                                   std::span<const std::uint8_t> content,
                                                   std::string_view name, std::string_view kind_label,
                                                   std::string_view object_id, std::uint64_t size_limit,
                                                   std::set<std::string>& known_names,
                                                   std::uint64_t& byte_budget);

// The sealed bytes of `content` of a kind and id, under a fresh random nonce.
std::expected<std::vector<std::uint8_t>, CoreError> seal_sync_object(const SyncContext& context,
                                                                     std::span<const std::uint8_t> content,
                                                                     std::string_view kind_label,
                                                                     std::string_view object_id);

// Opens sealed bytes of a kind and id; any fault is SyncInvalidRevision.
std::expected<SecureBytes, CoreError> open_sync_object(const SyncContext& context,
                                                       std::span<const std::uint8_t> sealed,
                                                       std::string_view kind_label,
                                                       std::string_view object_id);

// Reads an object from the cache (when `read_cache`) or the bucket, charging
// its sealed length to `byte_budget`, and opens it.
std::expected<SecureBytes, CoreError> fetch_sync_object(const SyncContext& context, std::string_view name,
                                                        std::string_view kind_label,
                                                        std::string_view object_id, std::uint64_t size_limit,
                                                        bool read_cache, std::uint64_t& byte_budget);

// A read made ahead of its turn (by a parallel runner): the sealed bytes from
// a cache file that opened, or from the bucket, or the bucket's error.
struct PrefetchedObject {
  std::expected<std::vector<std::uint8_t>, CoreError> sealed = std::vector<std::uint8_t>{};
  bool from_cache = false;
  std::optional<SecureBytes> opened;  // the plaintext, when the sealed bytes opened
  std::uint64_t received = 0;         // body bytes the bucket's answer brought, a failed one's too
};

// Reads like fetch_sync_object, but charges nothing. With `keep_plaintext`
// the bytes from the bucket are opened and the plaintext of what opens is
// kept; without, they are opened only when finished (a cache file is opened
// to check it either way), so what waits holds only its sealed bytes.
PrefetchedObject prefetch_sync_object(const SyncContext& context, std::string_view name,
                                      std::string_view kind_label, std::string_view object_id,
                                      std::uint64_t size_limit, bool keep_plaintext = true);

// Finishes a prefetched read in its turn: the same checks, charges, cache
// writes and errors as fetch_sync_object (with the cache read) at that point.
std::expected<SecureBytes, CoreError> finish_prefetched_object(const SyncContext& context,
                                                               PrefetchedObject fetched,
                                                               std::string_view kind_label,
                                                               std::string_view object_id,
                                                               std::uint64_t& byte_budget);

// <cache folder>/<vault id>/<kind label>-<id>; none without a cache folder.
std::optional<std::filesystem::path> cached_object_path(const SyncContext& context,
                                                        std::string_view kind_label,
                                                        std::string_view object_id);

// Writes through "<name>.tmp-<uuid4>" and a rename, creating the folders.
std::expected<void, CoreError> write_cache_file(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes);

}  // namespace tarnix
