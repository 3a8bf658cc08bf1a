#pragma once
// The security commands of the settings window: change the PIN, change the
// decoy PIN, enable or delete the decoy vault, point the local unlock at a
// vault. The caller has already checked the calling window and, for all but
// the PIN change, that the decoy vault is not open.
//
// The decoy commands and the biometric one answer the new settings state on
// success; these functions do the change, and the command adds the state.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "core/vault/unlock_config.hpp"
#include "desktop/flows/unlocked_vault.hpp"

namespace tarnix::desktop {

class Controller;

using FlowDone = std::expected<void, std::string>;

// Resolves with null. In a decoy session it changes the decoy PIN that opened it.
boost::asio::awaitable<FlowReply> settings_change_pin(std::shared_ptr<Controller> controller,
                                                      std::string current_pin, std::string new_pin);
boost::asio::awaitable<FlowDone> settings_change_decoy_pin(std::shared_ptr<Controller> controller,
                                                           std::string new_decoy_pin);
boost::asio::awaitable<FlowDone> settings_enable_decoy(std::shared_ptr<Controller> controller,
                                                       std::string decoy_pin);
boost::asio::awaitable<FlowDone> settings_delete_decoy(std::shared_ptr<Controller> controller);
boost::asio::awaitable<FlowDone> settings_set_biometric(std::shared_ptr<Controller> controller,
                                                        BiometricTarget target, bool allow_password_fallback);

}  // namespace tarnix::desktop
