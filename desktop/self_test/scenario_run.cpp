/*
 * Gives the later smoke test steps their shared helpers and runs those steps one after another.
 * Page scripts get native values through marker replacement, and stored notes are read from the
 * vault file on disk rather than from the controller's memory.
 */
#include "desktop/self_test/scenario_run.hpp"

#include "core/json/writer.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/self_test/golden_checks.hpp"
#include "desktop/self_test/upload_sync_steps.hpp"
#include "desktop/self_test/video_steps.hpp"

namespace tarnix::desktop {

std::string fill_script(std::string_view script,
                        std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out(script);
  for (const auto& [marker, literal] : values) {
    // The search resumes behind the inserted literal, so a literal that contains its own marker is
    // not expanded again. With a 2-character literal put in at offset 4, it goes on from offset 6.
    for (std::size_t at = out.find(marker); at != std::string::npos;
         at = out.find(marker, at + literal.size())) {
      out.replace(at, marker.size(), literal);
    }
  }
  return out;
}

std::string json_value_text(const json::Value& value) {
  std::string text;
  json::append_value(text, value);
  return text;
}

bool is_json_true(const json::Value& value) {
  return value.as_bool().value_or(false);
}

std::expected<NotebookState, std::string> read_back_vault(const ScenarioRun& run) {
  return load_test_vault_state(vault_file_path(run.controller->services().data_dir, false), run.key);
}

boost::asio::awaitable<StepResult> run_scenario_steps(const ScenarioRun& run) {
  if (auto step = co_await run_upload_edit_step(run); !step) co_return step;
  if (auto step = co_await run_background_sync_step(run); !step) co_return step;
  if (auto step = co_await run_modal_dialog_step(run); !step) co_return step;
  co_return co_await run_video_steps(run);
}

}  // namespace tarnix::desktop
