#pragma once
// The waiting recovery prompt and the check the page runs on each entry
// before it answers, plus the recovery backup stored into the open vault.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/secure.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/controller/controller_state.hpp"
#include "desktop/flows/unlocked_vault.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kRecoverySessionInactive = "Recovery session is no longer active.";
inline constexpr std::string_view kCouldNotUnlockWithRecovery =
    "Could not unlock the vault. Check the recovery phrase and try again.";
inline constexpr std::string_view kRecoveryKeyMismatch =
    "That recovery key does not match this vault. Check the words and try again.";

// Replaces the session (the old expected key zeroed).
void install_recovery_session(Controller& controller, RecoverySession session);
void clear_recovery_session(Controller& controller);

// Empties the session when it goes out of scope, also when the prompt that
// installed it is dropped mid-wait.
class RecoverySessionScope {
 public:
  RecoverySessionScope(std::shared_ptr<Controller> controller, RecoverySession session);
  RecoverySessionScope(const RecoverySessionScope&) = delete;
  RecoverySessionScope& operator=(const RecoverySessionScope&) = delete;
  ~RecoverySessionScope();

 private:
  std::shared_ptr<Controller> controller_;
};

// The key the entry unlocks, after the same checks as the page's check; none
// when any fails. In verify mode the key must equal `expected`.
std::optional<VaultKey> unlock_recovery_entry(const NotebookVault& vault, std::string_view entry,
                                              const std::optional<VaultKey>& expected);

// Command body of the recovery dialog's check: null, or the text to show
// under the field. Synchronous; it may open a vault of up to 128 MiB, so the
// table runs it as a task.
FlowReply dialog_validate_recovery(Controller& controller, std::string input);

// Blocking. Seals the accepted recovery input into the open vault (the one of
// `ticket`) through the single vault writer and writes the main vault file.
// True when stored; every failure is silent.
bool store_recovery_backup(Controller& controller, const VaultTicket& ticket, const SecureString& input,
                           const VaultKey& key);

}  // namespace tarnix::desktop
