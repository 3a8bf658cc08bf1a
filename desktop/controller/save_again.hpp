#pragma once
// Saves left out of a written batch: they named versions or pictures the
// vault no longer held (a pull, a restore or an import wrote the note after
// the page named them), so the page is asked to send them again whole. Until
// a save of them is written they are not in the vault: no flush answers true
// and "Saved locally" is not shown. A flush waits for the page's whole save
// at most kSaveAgainWait (a write of it under way is waited for whole), then
// answers false, as for a failed write, and the status says so.
#include <chrono>

#include "desktop/controller/controller.hpp"
#include "desktop/controller/save_batch.hpp"

namespace tarnix::desktop {

inline constexpr std::chrono::seconds kSaveAgainWait{5};

// What the page was asked to send again for the vault of `ticket`.
SaveAgain saves_asked_again(Controller& controller, const VaultTicket& ticket);

// After a batch of the vault of `ticket` was written: `after` is what the
// vault still lacks (see write_editor_save_batch), `before` what was asked
// for when the batch began. The page is asked for what is new.
void note_saves_asked_again(Controller& controller, const VaultTicket& ticket, const SaveAgain& before,
                            const SaveAgain& after);

// What the page was asked to send again for the open vault, or null when
// nothing is. Forgets what was asked for a vault no longer open. Called
// under the state lock.
SavesAskedAgain* open_saves_asked_again(ControllerState& state);

// Starts the wait for the page's whole saves; when it ends
// with them still missing, the waiting flushes answer false and the status
// says the notes could not be saved. Called with no lock held, after the
// caller set save_again_wait_armed in the hold where it found it clear.
void start_save_again_wait(Controller& controller);

}  // namespace tarnix::desktop
