#include "desktop/controller/sync_hooks.hpp"

namespace tarnix::desktop {

// schedule_sync_after_save lives with the scheduler (sync_scheduler.cpp).

void ensure_media_upload_worker(Controller&) {
  // Seam: the media subsystem starts its upload worker here when it has work.
}

}  // namespace tarnix::desktop
