// What the two ends of a vault file tell without reading the payload between
// them: the vault's id, when the file has the layout this program writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/vault/notebook_vault.hpp"

namespace tarnix {

// `head` and `tail` are the first and the last bytes of one file, not
// overlapping. The id when the head reads {"id":"<upper-case id>","payload":"
// and the tail ends with the current version as the last member, as
// encode_vault_document writes them; otherwise none, and only the whole
// document can tell. The payload and the recovery data are not checked.
std::optional<VaultId> vault_id_from_ends(std::span<const std::uint8_t> head,
                                          std::span<const std::uint8_t> tail);

}  // namespace tarnix
