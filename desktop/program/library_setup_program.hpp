#pragma once
// The open-library flow's "import_vault" and "join_sync" branches as the
// program binds them.
#include "desktop/flows/library_setup_branches.hpp"

namespace tarnix::desktop {

// The vault-file import and the join of a synced vault.
LibrarySetupBranches program_library_setup_branches();

}  // namespace tarnix::desktop
