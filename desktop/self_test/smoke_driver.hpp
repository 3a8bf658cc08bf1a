#pragma once
// The scenario of "--self-test": page scripts in the real main window and
// native checks against the mock bucket, in a fixed order, stopping at the
// first failure.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/self_test/golden_checks.hpp"
#include "desktop/self_test/golden_store_checks.hpp"
#include "desktop/self_test/self_test.hpp"

namespace tarnix::desktop {

boost::asio::awaitable<StepResult> run_notebook_smoke_test(std::shared_ptr<SelfTest> self_test,
                                                           framework::AppHandle app,
                                                           std::shared_ptr<Controller> controller,
                                                           std::shared_ptr<DialogPort> dialogs);

// The same with the golden checks' components given (tests swap one).
boost::asio::awaitable<StepResult> run_notebook_smoke_test_with(std::shared_ptr<SelfTest> self_test,
                                                                framework::AppHandle app,
                                                                std::shared_ptr<Controller> controller,
                                                                std::shared_ptr<DialogPort> dialogs,
                                                                GoldenParts parts);

// Steps 8 to 13, run once the editor steps have passed and taken the open
// vault's key: the scenarios, then the golden checks; success when all pass.
boost::asio::awaitable<StepResult> finish_notebook_smoke_test(
    std::shared_ptr<SelfTest> self_test, framework::AppHandle app, std::shared_ptr<Controller> controller,
    std::shared_ptr<DialogPort> dialogs, GoldenParts parts, StoreGoldenParts store_parts, VaultKey key);

// Step 5's check of the notes the editor script saved (a state read back from disk).
StepResult check_saved_editor_notes(const NotebookState& state);

// Step 12: the golden checks in their order; the first failure ends them.
StepResult run_golden_vector_checks(const GoldenParts& parts, const StoreGoldenParts& store_parts,
                                    const std::filesystem::path& data_dir, const VaultKey& key,
                                    const NotebookVault& open_vault);

// The window-check probe script for one command.
std::string window_probe_script(std::string_view command);

}  // namespace tarnix::desktop
