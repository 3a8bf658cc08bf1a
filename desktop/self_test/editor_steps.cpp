/*
 * Runs the editor part of the smoke test as one coroutine in which later steps build on what
 * earlier ones stored. The main script writes notes through the page, a flush puts them on disk,
 * and the controller's key then opens the file for checking. The same key serves the checklist and
 * retry steps. The first error ends the run and becomes its result.
 */
#include "desktop/self_test/editor_steps.hpp"

#include "core/json/writer.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/self_test/checklist_steps.hpp"
#include "desktop/self_test/golden_checks.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "desktop/self_test/smoke_driver.hpp"

namespace tarnix::desktop {

StepResult check_editor_script_value(const json::Value& value) {
  const auto flag = value.as_bool();
  // A value that is not a boolean is refused just like false, and the error text carries what the
  // script answered.
  if (flag && *flag) return {};
  return std::unexpected("Main editor WebView script failed: " + json::value_text(value));
}

std::string fill_script(std::string_view script, std::string_view marker, std::string_view literal) {
  std::string filled(script);
  // Replaces the first match only, and a script without the marker comes back unchanged with no
  // error.
  const auto at = filled.find(marker);
  if (at != std::string::npos) filled.replace(at, marker.size(), literal);
  return filled;
}

std::filesystem::path self_test_vault_path(const Controller& controller) {
  return vault_file_path(controller.services().data_dir, false);
}

boost::asio::awaitable<std::expected<VaultKey, std::string>> run_editor_steps(
    SelfTest& self_test, const framework::AppHandle& app, std::shared_ptr<Controller> controller) {
  // 4. The main editor script drives the page end to end.
  JsEvalResult value = co_await self_test.run_page_script(app, std::string(k_script_editor_smoke));
  if (!value) co_return std::unexpected(std::move(value.error()));
  if (auto checked = check_editor_script_value(*value); !checked) co_return std::unexpected(checked.error());

  // 5. What the editor saved.
  if (!co_await flush_pending_saves(controller, true)) {
    co_return std::unexpected(std::string("Editor saves did not finish after main smoke script."));
  }
  std::optional<VaultKey> key = controller->copy_vault_key();
  // Without a key the vault file cannot be read back, so a controller that holds none ends the run
  // here.
  if (!key) co_return std::unexpected(std::string("Missing vault key during self-test."));
  auto state = load_test_vault_state(self_test_vault_path(*controller), *key);
  if (!state) co_return std::unexpected(std::move(state.error()));
  if (auto checked = check_saved_editor_notes(*state); !checked) co_return std::unexpected(checked.error());

  // 6. Checklist persistence.
  StepResult checklist = co_await run_checklist_persistence_step(self_test, app, controller, *key);
  if (!checklist) co_return std::unexpected(checklist.error());
  // 7. A failed save and its retry.
  StepResult retry = co_await run_save_retry_step(controller, *key);
  if (!retry) co_return std::unexpected(retry.error());
  // Both steps have finished with the key by now, so it can be moved out to the caller.
  co_return std::move(*key);
}

}  // namespace tarnix::desktop
