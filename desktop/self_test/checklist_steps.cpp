/*
 * Changes notes, then proves the change by decrypting the vault file from disk instead of asking
 * the page or the controller. The checklist step loads the stored notes into the page and runs
 * three scripts, and each script starts from the state the one before left behind. The retry step
 * bypasses the page: it queues a save directly, blocks the vault path, then clears it and flushes
 * again. Both steps stop at the first failure and return its text, so a failure halfway through
 * the retry step can leave the vault file under its backup name.
 */
#include "desktop/self_test/checklist_steps.hpp"

#include <filesystem>
#include <system_error>

#include "core/json/debug_form.hpp"
#include "core/json/writer.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/self_test/editor_steps.hpp"
#include "desktop/self_test/golden_checks.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "desktop/self_test/support_ops.hpp"

namespace tarnix::desktop {

namespace {

namespace fs = std::filesystem;

// Waits for the page's saves, then compares the first stored body.
boost::asio::awaitable<StepResult> expect_first_body(const std::shared_ptr<Controller>& controller,
                                                     const VaultKey& key, std::string_view expected,
                                                     std::string_view flush_failure,
                                                     std::string_view mismatch) {
  // The flush has to come before the load: the load takes whatever is on disk, so with a save
  // still pending it would compare the previous body.
  if (!co_await flush_pending_saves(controller, true)) co_return std::unexpected(std::string(flush_failure));
  auto state = load_test_vault_state(self_test_vault_path(*controller), key);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // The empty test must stay first, since front() on an empty list is undefined. A vault without
  // notes counts as a mismatch and is reported as None.
  if (state->notes.empty() || state->notes.front().body != expected) {
    co_return std::unexpected(std::string(mismatch) + debug_first_body(*state));
  }
  co_return StepResult{};
}

// Lets each filesystem call be checked like any other step. The error_code overloads clear the
// code on success, so the caller can reuse one variable for the whole sequence.
StepResult io_step(const std::error_code& error) {
  if (error) return std::unexpected(error.message());
  return {};
}

}  // namespace

std::string debug_first_body(const NotebookState& state) {
  std::string out;
  json::append_debug_optional_text(
      out, state.notes.empty() ? std::nullopt : std::optional<std::string>(state.notes.front().body));
  return out;
}

json::Value retry_save_payload(const NotebookState& state) {
  // Needs at least one note, because front() is taken unchecked; run_save_retry_step tests for
  // that before calling. The note is a copy, so the state passed in keeps its old body.
  Note note = state.notes.front();
  note.body = std::string(kRecoveredBody);
  json::Object payload;
  payload.emplace("note", note_to_value(note));
  payload.emplace("sort", json::Value(state.sort));
  return json::Value(std::move(payload));
}

boost::asio::awaitable<StepResult> run_checklist_persistence_step(SelfTest& self_test,
                                                                  const framework::AppHandle& app,
                                                                  std::shared_ptr<Controller> controller,
                                                                  const VaultKey& key) {
  // Set-up: the stored notes go back into the page, whose first row gets the checklist.
  auto stored = load_test_vault_state(self_test_vault_path(*controller), key);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The notes are turned into JSON text and that text is quoted again as a JSON string literal, so
  // the script receives one string, not an array.
  std::string setup = fill_script(k_script_checklist_setup, "__SOURCE__",
                                  json_string_literal(notes_to_json_text(stored->notes)));
  JsEvalResult ran = co_await self_test.run_page_script(app, std::move(setup));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  // The expected bodies form a chain. Set-up stores Buy milk and Oat milk unchecked with Pack bag
  // checked, stage 1 must leave all three checked, and stage 2 must leave only Oat milk unchecked.
  // Reordering the stages would break the comparisons.
  StepResult checked =
      co_await expect_first_body(controller, key, kChecklistSetupBody,
                                 "Checklist setup save did not complete", "Checklist edit body mismatch: ");
  if (!checked) co_return checked;

  // Stage 1: the reading-mode caret and Space.
  ran = co_await self_test.run_page_script(app, std::string(k_script_checklist_reading_keys));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  checked = co_await expect_first_body(controller, key, kChecklistAllCheckedBody,
                                       "Checklist step 1 save did not complete",
                                       "View-mode Space toggle did not persist: ");
  if (!checked) co_return checked;

  // Stage 2: the checkboxes' own keys and a click.
  ran = co_await self_test.run_page_script(app, std::string(k_script_checklist_box_keys));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  co_return co_await expect_first_body(controller, key, kChecklistNestedOffBody,
                                       "Checklist step 2 save did not complete",
                                       "View-mode click toggle did not persist: ");
}

boost::asio::awaitable<StepResult> run_save_retry_step(std::shared_ptr<Controller> controller,
                                                       const VaultKey& key) {
  const fs::path vault_path = self_test_vault_path(*controller);
  auto stored = load_test_vault_state(vault_path, key);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (stored->notes.empty()) co_return std::unexpected(std::string("Missing seed note"));
  json::Value payload = retry_save_payload(*stored);
  // Taken from the state before the failed save, with only the body replaced, so the final
  // comparison covers the whole note and not just its text.
  Note expected = stored->notes.front();
  expected.body = std::string(kRecoveredBody);

  // A directory where the vault file was makes the save fail.
  const fs::path backup = controller->services().data_dir / "original.tarnixvault";
  std::error_code error;
  // The file must be moved away first, because a directory cannot be created at a path a file
  // still occupies. The backup is what puts the vault back afterwards.
  fs::rename(vault_path, backup, error);
  if (auto moved = io_step(error); !moved) co_return moved;
  fs::create_directory(vault_path, error);
  if (auto made = io_step(error); !made) co_return made;
  enqueue_save(*controller, std::move(payload), SaveKind::single_note);
  // Success is the failure case here: a flush that returns true means the directory did not stop
  // the save. The expected result is false, and the step goes on.
  if (co_await flush_pending_saves(controller, true)) {
    co_return std::unexpected(std::string("Expected save to fail while vault path is a directory"));
  }

  // The file back in place, the kept save must go through.
  fs::remove(vault_path, error);
  if (auto removed = io_step(error); !removed) co_return removed;
  fs::rename(backup, vault_path, error);
  if (auto restored = io_step(error); !restored) co_return restored;
  // Nothing is queued between the two flushes, so the recovered body can reach the file only if
  // the failed save was kept. Had it been dropped, the comparison below would still find the old
  // body.
  if (!co_await flush_pending_saves(controller, true)) {
    co_return std::unexpected(std::string("Retry save failed after restoring vault path"));
  }

  auto saved = load_test_vault_state(vault_path, key);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (saved->notes.empty() || !(saved->notes.front() == expected)) {
    co_return std::unexpected(std::string("Recovered note did not match retry payload"));
  }
  co_return StepResult{};
}

}  // namespace tarnix::desktop
