#pragma once
// The editor's start-up data: one snapshot of the controller taken each time
// the notebook page loads.
#include "desktop/controller/controller.hpp"
#include "desktop/page_protocol/editor_bootstrap.hpp"

namespace tarnix::desktop {

// Copies what it needs under one short hold of the main lock; reading and
// sanitizing the notes, the platform questions and the preferences read run
// outside it. Re-applies the menu state as a side effect, and hands the note
// to open over once (it is cleared). Never fails.
EditorBootstrap build_editor_bootstrap(Controller& controller);

}  // namespace tarnix::desktop
