/*
 * Tracks, in the controller's locked state, which saves the page still has to send again, tied to
 * the ticket of the vault they belong to. After a written batch the record is replaced and the
 * page is asked for what is new. A timed wait later answers the waiting flushes if those saves
 * have not arrived.
 */
#include "desktop/controller/save_again.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "desktop/controller/save_queue.hpp"
#include "platform/runtime/clock.hpp"

namespace tarnix::desktop {

SaveAgain saves_asked_again(Controller& controller, const VaultTicket& ticket) {
  auto state = controller.state().lock();
  const auto& asked = state->saves_asked_again;
  if (!asked || asked->ticket != ticket) return {};
  return SaveAgain{asked->note_ids, asked->snapshot};
}

void note_saves_asked_again(Controller& controller, const VaultTicket& ticket, const SaveAgain& before,
                            const SaveAgain& after) {
  // Only the difference is asked for: with note a listed before and a and b after, the page is
  // asked for b alone, while the record keeps both.
  SaveAgain fresh;
  for (const std::string& id : after.note_ids)
    if (std::find(before.note_ids.begin(), before.note_ids.end(), id) == before.note_ids.end())
      fresh.note_ids.push_back(id);
  fresh.snapshot = after.snapshot && !before.snapshot;
  {
    auto state = controller.state().lock();
    if (state->open_ticket() != ticket) return;  // the vault the batch was written to is gone
    if (after.empty()) {
      state->saves_asked_again.reset();
    } else {
      state->saves_asked_again = SavesAskedAgain{ticket, after.note_ids, after.snapshot};
    }
  }
  // Runs after the state lock is released, so the page's interface is never called under it.
  if (!fresh.empty() && controller.services().ui)
    controller.services().ui->ask_full_save(fresh.note_ids, fresh.snapshot);
}

SavesAskedAgain* open_saves_asked_again(ControllerState& state) {
  auto& asked = state.saves_asked_again;
  // The pointer returned refers into the state, so it holds only while the caller keeps the lock.
  if (asked && (asked->empty() || state.open_ticket() != asked->ticket)) asked.reset();
  return asked ? &*asked : nullptr;
}

namespace {

void end_save_again_wait(const std::weak_ptr<Controller>& weak) {
  auto controller = weak.lock();
  if (!controller) return;
  std::vector<platform::OneShotSender<bool>> waiters;
  bool written = true;  // the verdict for the waiters answered here
  bool missing = false;
  bool wait_again = false;
  {
    auto state = controller->state().lock();
    state->save_again_wait_armed = false;
    // Asked for a vault no longer open, they are never written either.
    const bool asked_before = state->saves_asked_again.has_value();
    // This call may drop the record of a closed vault, which is why its presence was read just
    // before.
    missing = open_saves_asked_again(*state) != nullptr;
    if (state->save_worker_running) {
      // A save on its way may be the one asked for: the worker answers.
      wait_again = missing;
      state->save_again_wait_armed = wait_again;
    } else {
      waiters = std::move(state->save_waiters);
      state->save_waiters.clear();
      // True only if nothing was still asked for, even for a closed vault, and no save is queued.
      written = !asked_before && state->save_queue.empty();
    }
  }
  for (auto& waiter : waiters) waiter.send(written);
  if (wait_again) {
    // The armed flag was set again under the lock above, as this call requires.
    start_save_again_wait(*controller);
  } else if (missing) {
    controller->set_status(kCouldNotSaveNotes);
  }
}

}  // namespace

void start_save_again_wait(Controller& controller) {
  // The callback holds a weak pointer, so a pending wait does not keep the controller alive and
  // does nothing once it is gone.
  platform::Clock& clock =
      controller.services().clock ? *controller.services().clock : *platform::system_clock();
  (void)clock.call_after(kSaveAgainWait, [weak = controller.weak_from_this()] { end_save_again_wait(weak); });
}

}  // namespace tarnix::desktop
