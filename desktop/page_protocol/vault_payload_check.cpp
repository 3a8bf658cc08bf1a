/*
 * Accepts a payload as soon as one reader can parse it; the parsed results are dropped, since only
 * success counts.
 */
#include "desktop/page_protocol/vault_payload_check.hpp"

#include "core/records/notebook_state.hpp"
#include "desktop/page_protocol/editor_payloads.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"

namespace tarnix::desktop {

std::expected<void, std::string> check_vault_payload(std::span<const std::uint8_t> payload) {
  // Zero bytes are no JSON text, so they are accepted before the readers run.
  if (payload.empty()) return {};
  if (parse_notebook_state_text(payload)) return {};
  if (parse_legacy_notes_payload(payload)) return {};
  if (parse_string_list_json(payload)) return {};
  return std::unexpected(std::string(kInvalidVaultPayloadStructure));
}

}  // namespace tarnix::desktop
