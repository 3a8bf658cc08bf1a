#include "desktop/program/library_setup_program.hpp"

namespace tarnix::desktop {

LibrarySetupBranches program_library_setup_branches() {
  // Neither branch is built yet: choosing it opens nothing.
  return {};
}

}  // namespace tarnix::desktop
