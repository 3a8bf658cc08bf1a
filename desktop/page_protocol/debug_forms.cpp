#include "desktop/page_protocol/debug_forms.hpp"

#include <type_traits>

#include "core/json/number_format.hpp"
#include "core/json/writer.hpp"

namespace tarnix::desktop {
namespace {

void quoted(std::string& out, std::string_view text) {
  json::append_string(out, text);
}

}  // namespace

std::string_view debug_vault_choice(BiometricTarget target) {
  switch (target) {
    case BiometricTarget::Main:
      return "Main";
    case BiometricTarget::Decoy:
      return "Decoy";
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
          out.append("Confirmed { confirmed: ").append(r.confirmed ? "true" : "false").append(" }");
        } else if constexpr (std::is_same_v<R, DialogChoice>) {
          out.append("Choice { action: ");
          quoted(out, r.action);
          out.append(" }");
        } else if constexpr (std::is_same_v<R, DialogText>) {
          // A text answer is often a PIN or a recovery phrase.
          out.append("Text { value: ").append(kRedacted).append(" }");
        } else if constexpr (std::is_same_v<R, DialogBiometricConfig>) {
          out.append("BiometricConfig { target: ").append(debug_vault_choice(r.target));
          out.append(", allow_password_fallback: ")
              .append(r.allow_password_fallback ? "true" : "false")
              .append(" }");
        } else {
          out.append("S3Configured { config: ").append(debug_s3_sync_config(r.config));
          out.append(", typed_secret: ").append(kRedacted).append(" }");
        }
      },
      response);
  return out;
}

std::string debug_media_status(const MediaStatus& status) {
  std::string out = "MediaStatus { id: ";
  quoted(out, status.id);
  out.append(", state: ");
  quoted(out, media_state_text(status.state));
  out.append(", progress: ");
  if (status.progress) {
    out.append("Some(");
    json::append_double(out, *status.progress);
    out.push_back(')');
  } else {
    out.append("None");
  }
  out.append(" }");
  return out;
}

}  // namespace tarnix::desktop
