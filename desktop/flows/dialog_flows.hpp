#pragma once
// The dialogs every vault flow shares: the notice and the recovery prompt.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/util/secure.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::desktop {

class Controller;
class DialogPort;

// Sends the "notice" dialog and waits for any answer; returns at once
// without a port. Never fails.
boost::asio::awaitable<void> show_notice_dialog(std::shared_ptr<DialogPort> port, std::string title,
                                                std::string message, bool is_error);

struct RecoveryUnlock {
  VaultKey key;
  SecureString entry;  // trimmed
};

// Shows "recoveryEntry" for `vault` and, for a text answer, unlocks the key
// from it with the same checks as the page's check; in verify mode (an
// expected key) the key must be that one. Nothing for any other answer or a
// failed check. The recovery session lives exactly as long as the prompt.
boost::asio::awaitable<std::optional<RecoveryUnlock>> prompt_recovery_unlock(
    std::shared_ptr<Controller> controller, NotebookVault vault, std::string title, std::string subtitle,
    std::string action_title, std::optional<VaultKey> expected);

}  // namespace tarnix::desktop
