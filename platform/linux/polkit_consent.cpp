/*
 * Turns polkit's answer to an owner check into the result the portable authenticator expects. The
 * request text selects the action, the authority runs the blocking check, and
 * polkit_owner_answer() sorts the outcome into yes, a quiet no, or an error text to show.
 */
#include "platform/linux/polkit_consent.hpp"

#include "platform/linux/polkit_actions.hpp"

namespace tarnix::platform {

std::expected<bool, std::string> polkit_owner_answer(const std::expected<PolkitAnswer, PolkitError>& answer,
                                                     std::string_view action_id) {
  if (answer) {
    if (answer->authorized) return true;
    // Authorizable by authenticating, yet nobody asked: no agent is running.
    if (answer->challenge && !answer->dismissed) {
      return std::unexpected(std::string(
          "Cannot confirm it's you: no polkit authentication agent is running to ask for your password."));
    }
    return false;  // dismissed, or the password was not given
  }
  switch (answer.error().kind) {
    // A cancelled check counts as a no, so cancel_pending() ends the request without an error
    // message.
    case PolkitFailure::Canceled:
      return false;
    case PolkitFailure::NoAuthority:
      return std::unexpected(
          std::string("Cannot confirm it's you: polkit does not answer on the system bus."));
    case PolkitFailure::NotRegistered:
      return std::unexpected("Cannot confirm it's you: the polkit action " + std::string(action_id) +
                             " is not registered. The policy file com.kolvarine.tarnixleaf.policy is not "
                             "installed in /usr/share/polkit-1/actions.");
    case PolkitFailure::Other:
      break;
  }
  return std::unexpected("Cannot confirm it's you: polkit failed: " + answer.error().message);
}

std::expected<ConsentResult, std::string> PolkitUserConsent::request_verification(std::uintptr_t,
                                                                                  std::string_view message) {
  // The text is matched exactly, so rewording a reason at the caller without changing its constant
  // gets the check refused before polkit is asked.
  const auto action = polkit_action_for_reason(message);
  if (!action) {
    return std::unexpected(
        std::string("Cannot confirm it's you: no polkit action is defined for this request."));
  }
  auto confirmed = polkit_owner_answer(authority_->check_authorization(*action), *action);
  if (!confirmed) return std::unexpected(confirmed.error());
  return *confirmed ? ConsentResult::Verified : ConsentResult::Canceled;
}

}  // namespace tarnix::platform
