#pragma once
// Diagnostic texts of records that the self-test prints in its failure
// messages: the type or variant name, then its members in braces. Typed
// secrets are never shown: a placeholder stands in for them.

#include <string>
#include <string_view>

#include "core/vault/unlock_config.hpp"
#include "desktop/page_protocol/dialog_response.hpp"
#include "desktop/page_protocol/media_replies.hpp"

namespace tarnix::desktop {

// Stands in for a typed secret or PIN in every diagnostic text.
inline constexpr std::string_view kRedacted = "<redacted>";

// "None", "Main" or "Decoy".
std::string_view debug_vault_choice(BiometricTarget target);
// e.g. `Cancelled`, `Confirmed { confirmed: true }`, `Text { value: <redacted> }`.
std::string debug_dialog_response(const DialogResponse& response);
// e.g. `MediaStatus { id: "…", state: "uploading", progress: Some(0.5) }`;
// an absent progress prints as `None`.
std::string debug_media_status(const MediaStatus& status);

}  // namespace tarnix::desktop
