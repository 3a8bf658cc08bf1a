#pragma once
// The dialog sequence that gives an unlocked vault its main PIN on this
// device, offers a decoy vault and points the local unlock at a vault.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::desktop {

class Controller;

// true: done; false: the user left the main-PIN dialog; else the failure text.
using PinSetupOutcome = std::expected<bool, std::string>;

boost::asio::awaitable<PinSetupOutcome> run_pin_setup_flow(std::shared_ptr<Controller> controller,
                                                           NotebookVault document, VaultKey main_key,
                                                           bool is_legacy_upgrade);

}  // namespace tarnix::desktop
