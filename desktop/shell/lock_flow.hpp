#pragma once
// "Lock Vault": the page's last edits are saved first, then the open vault
// leaves memory and the page starts again in launch-draft mode. When the edits
// cannot be saved, nothing is locked and the user is told so (for a vault that
// is full, with how much to free and what frees it).
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "desktop/shell/desktop_state.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCouldNotLockTitle = "Could not lock vault";
inline constexpr std::string_view kCouldNotLockMessage =
    "Your latest note edits could not be saved yet. Try again before locking.";

enum class LockOutcome { NotStarted, Locked, NotSaved };

// `hooks` supplies the notice shown when the edits could not be saved.
boost::asio::awaitable<LockOutcome> run_lock_vault(std::shared_ptr<Controller> controller,
                                                   ShellFlowHooks hooks);

}  // namespace tarnix::desktop
