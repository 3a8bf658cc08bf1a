#pragma once
// Fixed texts bound to one purpose; the same on every installation. Changing one
// makes data written under the old text unreadable.
#include <string_view>

namespace tarnix::platform {

// The versioned label in front of the vault id in the text that a vault's key
// credential signs; that text is also the HKDF info and the AES-GCM additional
// data of the local-unlock blob. Exactly 35 bytes.
inline constexpr std::string_view kLocalUnlockSignLabel = "tarnixleaf/local-unlock/v1/signing:";
static_assert(kLocalUnlockSignLabel.size() == 35);

}  // namespace tarnix::platform
