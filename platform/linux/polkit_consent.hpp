#pragma once
// The owner check over polkit: each reason text has an action of ours
// (auth_self, asked again every time), and the desktop's authentication agent
// asks the user for their own password.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/local_unlock.hpp"
#include "platform/linux/polkit_authority.hpp"

namespace tarnix::platform {

// What the user answered to polkit: true when confirmed, false when they
// dismissed the prompt or did not authenticate (nothing is shown then); an
// error text, saying what is missing, when polkit could not ask at all.
std::expected<bool, std::string> polkit_owner_answer(const std::expected<PolkitAnswer, PolkitError>& answer,
                                                     std::string_view action_id);

class PolkitUserConsent final : public UserConsentBackend {
 public:
  explicit PolkitUserConsent(std::shared_ptr<PolkitAuthority> authority) : authority_(std::move(authority)) {}

  // polkit has no availability question apart from the check itself: a
  // missing authority or action is reported by the check with its own text.
  std::expected<ConsentAvailability, std::string> check_availability() override {
    return ConsentAvailability::Available;
  }
  std::expected<ConsentResult, std::string> request_verification(std::uintptr_t owner_window,
                                                                 std::string_view message) override;
  // The authentication agent places its own dialog.
  std::uintptr_t foreground_window() override { return 0; }

 private:
  std::shared_ptr<PolkitAuthority> authority_;
};

}  // namespace tarnix::platform
