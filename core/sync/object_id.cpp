/*
 * Builds the ids and names of sync objects and the additional data bound to them. derive_object_id
 * is keyed, so the same content gets different ids under different vault keys or labels, while
 * sha256_hex needs no key. The functions share no state, and the name builders append to the id
 * without checking it, which is left to is_object_id.
 */
#include "core/sync/object_id.hpp"

#include "core/labels.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "core/util/text_bytes.hpp"

namespace tarnix {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  const auto digest = crypto::sha256(bytes);
  return to_hex(digest);
}

std::string sha256_hex(std::string_view text) {
  return sha256_hex(text_bytes(text));
}

std::string derive_object_id(const VaultKey& key, std::span<const std::uint8_t> content,
                             std::string_view kind_label) {
  // The label, a line feed and the content are hashed as one message, fed in
  // parts so that the content (note plaintext) is not copied.
  static constexpr std::uint8_t kLineFeed[] = {0x0A};
  // The line feed marks where the label ends: label "a" with content "bc" and label "ab" with
  // content "c" would otherwise hash the same bytes.
  const auto mac = crypto::hmac_sha256(key.bytes(), {text_bytes(kind_label), kLineFeed, content});
  return to_hex(mac);
}

std::string derive_object_id(const VaultKey& key, std::string_view content, std::string_view kind_label) {
  return derive_object_id(key, text_bytes(content), kind_label);
}

bool is_object_id(std::string_view id) {
  if (id.size() != kObjectIdLength) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string change_object_name(std::string_view change_id) {
  std::string name(change_id);
  name.append(".").append(kChangeExtension);
  return name;
}

std::string blob_object_name(std::string_view blob_id) {
  std::string name(blob_id);
  name.append(".").append(kBlobExtension);
  return name;
}

// Opening needs the same text as sealing, so a change to the order, separators or letter case
// would make stored objects unreadable.
std::string sync_object_aad(const json::VaultId& vault_id, std::string_view kind_label,
                            std::string_view object_id) {
  std::string aad(labels::kSyncAadLabel);
  aad.append(vault_id.to_lower()).append("/").append(kind_label).append("/").append(object_id);
  return aad;
}

}  // namespace tarnix
