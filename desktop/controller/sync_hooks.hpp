#pragma once
// Where the controller hands over to sync scheduling and to the media upload.
namespace tarnix::desktop {

class Controller;

// Called after a worker run that wrote the main vault, and by cancel_close:
// arms the one-second quiet sync (see sync_scheduler.hpp).
void schedule_sync_after_save(Controller& controller);

// Called at the end of every sync run. Seam: the media upload worker starts
// here once the media subsystem exists; until then it does nothing.
void ensure_media_upload_worker(Controller& controller);

}  // namespace tarnix::desktop
