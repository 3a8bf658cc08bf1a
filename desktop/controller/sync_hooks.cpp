#include "desktop/controller/sync_hooks.hpp"

namespace tarnix::desktop {

void schedule_sync_after_save(Controller&) {
  // Seam: the sync scheduler arms its one-second timer here once it exists.
}

}  // namespace tarnix::desktop
