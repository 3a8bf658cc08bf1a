/*
 * Turns a biometric target, a dialog answer and a media status into short diagnostic texts. The
 * dialog answer is taken apart with std::visit, one branch for each kind of answer, and branches
 * that hold typed input print the placeholder instead of the value. debug_vault_choice also
 * supplies the target text inside the biometric branch.
 */
#include "desktop/page_protocol/debug_forms.hpp"

#include <type_traits>

#include "core/json/debug_form.hpp"

namespace tarnix::desktop {

std::string_view debug_vault_choice(BiometricTarget target) {
  switch (target) {
    case BiometricTarget::Main:
      return "Main";
    case BiometricTarget::Decoy:
      return "Decoy";
    // None shares the return below the switch with any value outside the three enumerators.
    case BiometricTarget::None:
      break;
  }
  return "None";
}

std::string debug_dialog_response(const DialogResponse& response) {
  std::string out;
  std::visit(
      [&out](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, DialogCancelled>) {
          out = "Cancelled";
        } else if constexpr (std::is_same_v<R, DialogConfirmed>) {
          out = json::DebugForm("Confirmed").flag("confirmed", r.confirmed).finish();
        } else if constexpr (std::is_same_v<R, DialogChoice>) {
          out = json::DebugForm("Choice").text("action", r.action).finish();
        } else if constexpr (std::is_same_v<R, DialogText>) {
          // A text answer is often a PIN or a recovery phrase.
          out = json::DebugForm("Text").raw("value", kRedacted).finish();
        } else if constexpr (std::is_same_v<R, DialogBiometricConfig>) {
          out = json::DebugForm("BiometricConfig")
                    .raw("target", debug_vault_choice(r.target))
                    .flag("allow_password_fallback", r.allow_password_fallback)
                    .finish();
        } else {
          // This branch takes whatever type the tests above leave over and expects it to have a
          // config member. A new kind of answer needs its own test before this point, with
          // kRedacted for anything typed.
          out = json::DebugForm("S3Configured")
                    .raw("config", debug_s3_sync_config(r.config))
                    .raw("typed_secret", kRedacted)
                    .finish();
        }
      },
      response);
  return out;
}

std::string debug_media_status(const MediaStatus& status) {
  return json::DebugForm("MediaStatus")
      .text("id", status.id)
      .text("state", media_state_text(status.state))
      .optional_fraction("progress", status.progress)
      .finish();
}

}  // namespace tarnix::desktop
