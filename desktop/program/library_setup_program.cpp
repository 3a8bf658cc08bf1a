/*
 * Hands the open-library flow its two branches by storing the functions in a struct; neither runs
 * here.
 */
#include "desktop/program/library_setup_program.hpp"

#include "desktop/flows/setup_import_branch.hpp"
#include "desktop/sync_setup/join_sync_branch.hpp"

namespace tarnix::desktop {

LibrarySetupBranches program_library_setup_branches() {
  LibrarySetupBranches branches;
  branches.import_vault = run_import_vault_branch;
  branches.join_sync = run_join_sync_branch;
  return branches;
}

}  // namespace tarnix::desktop
