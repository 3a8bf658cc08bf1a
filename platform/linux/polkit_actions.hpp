#pragma once
// The polkit actions of this program, declared in com.kolvarine.tarnixleaf.policy
// (installed to polkit's actions folder). Each asks for the user's own
// password every time (auth_self, never kept).
#include <optional>
#include <string_view>

namespace tarnix::platform {

inline constexpr std::string_view kPolkitViewRecoveryAction = "com.kolvarine.tarnixleaf.view-recovery";
inline constexpr std::string_view kPolkitShowPairingQrAction = "com.kolvarine.tarnixleaf.show-pairing-qr";
inline constexpr std::string_view kPolkitUnlockAction = "com.kolvarine.tarnixleaf.unlock";

// The reason texts the owner check is asked with, and their actions.
inline constexpr std::string_view kViewRecoveryReason = "View your Notebook recovery phrase";
inline constexpr std::string_view kShowPairingQrReason = "Show your Tarnixleaf sync pairing QR code";
inline constexpr std::string_view kUnlockMessage = "Unlock your notebook";

// The action that guards an owner check with the given reason; none for any
// other reason (such a check is refused).
inline std::optional<std::string_view> polkit_action_for_reason(std::string_view reason) {
  if (reason == kViewRecoveryReason) return kPolkitViewRecoveryAction;
  if (reason == kShowPairingQrReason) return kPolkitShowPairingQrAction;
  return std::nullopt;
}

}  // namespace tarnix::platform
