#pragma once
// Where the controller hands over to sync scheduling. The sync-in-the-
// controller work fills the body; until then a save of the main vault asks
// for nothing more.
namespace tarnix::desktop {

class Controller;

// Called after a worker run that wrote the main vault, and by cancel_close.
void schedule_sync_after_save(Controller& controller);

}  // namespace tarnix::desktop
