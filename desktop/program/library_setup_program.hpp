#pragma once
// The open-library flow's "import_vault" and "join_sync" branches as the
// program binds them.
#include "desktop/flows/library_setup_branches.hpp"

namespace tarnix::desktop {

// The sync set-up work fills these; a member left empty opens nothing.
LibrarySetupBranches program_library_setup_branches();

}  // namespace tarnix::desktop
