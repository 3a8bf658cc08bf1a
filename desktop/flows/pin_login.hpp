#pragma once
// The login dialog's PIN check: tries the typed PIN against the main and the
// decoy slot, proves the vault of the slot that opened decrypts, and hands it
// to the waiting open-library flow through the PIN hand-over slot.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "desktop/flows/unlocked_vault.hpp"

namespace tarnix::desktop {

class Controller;

// Command body: null after a successful unlock, else the text to show under
// the PIN field. Writes nothing to disk.
boost::asio::awaitable<FlowReply> dialog_login_pin(std::shared_ptr<Controller> controller, std::string pin);

}  // namespace tarnix::desktop
