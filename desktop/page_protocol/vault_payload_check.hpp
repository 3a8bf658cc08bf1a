#pragma once
// Tells the forms of a decrypted vault payload apart before it is sealed or
// opened: a notebook state, a stored LegacyNotesPayload, a list of texts, or
// zero bytes (the empty notebook state).

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tarnix::desktop {

// Nothing when the payload has one of the forms, tried in that order; else
// the text "Invalid vault payload structure.".
std::expected<void, std::string> check_vault_payload(std::span<const std::uint8_t> payload);

}  // namespace tarnix::desktop
