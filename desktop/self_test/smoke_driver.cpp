/*
 * Runs the smoke test as one chain of checks and coroutines in which the first failure becomes the
 * result. The sanitizer check and the window probes come before the editor steps, which yield the
 * vault key; that key then goes to the scenarios and to the golden checks. The golden checks come
 * last and also need the vault that is open once the scenarios have ended.
 */
#include "desktop/self_test/smoke_driver.hpp"

#include "core/json/writer.hpp"
#include "desktop/self_test/editor_steps.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "desktop/self_test/scenario_run.hpp"
#include "desktop/self_test/support_ops.hpp"

namespace tarnix::desktop {

namespace {

// A probe must come back as a text naming the refusal.
boost::asio::awaitable<StepResult> probe_window_check(SelfTest& self_test, const framework::AppHandle& app,
                                                      std::string_view command, std::string_view failure) {
  JsEvalResult value = co_await self_test.run_page_script(app, window_probe_script(command));
  if (!value) co_return std::unexpected(std::move(value.error()));
  const auto text = value->as_string();
  // The probe passes only when the call was refused. A value that is not a string, such as
  // returned state, or a text without the phrase fails, and its JSON is added to the message.
  if (!text || text->find("Unauthorized window") == std::string_view::npos) {
    co_return std::unexpected(std::string(failure) + json::value_text(*value));
  }
  co_return StepResult{};
}

}  // namespace

StepResult check_saved_editor_notes(const NotebookState& state) {
  const Note* prototype = find_prototype_note(state.notes);
  std::vector<std::string> titles;
  for (const Note& note : state.notes) titles.push_back(note.title);
  // All conditions share one failure text. The list has to be known as non-empty before back() is
  // called, which is undefined on an empty vector.
  const bool ok = prototype != nullptr && check_pull_fixture_titles(prototype) &&
                  !any_title_is_delete_me(titles) && state.sort == "title" && !state.notes.empty() &&
                  state.notes.back().title.empty();
  if (!ok) return std::unexpected(std::string("Unexpected saved notes after editor smoke check."));
  return {};
}

StepResult run_golden_vector_checks(const GoldenParts& parts, const StoreGoldenParts& store_parts,
                                    const std::filesystem::path& data_dir, const VaultKey& key,
                                    const NotebookVault& open_vault) {
  // The vault file and S3 checks take the run's key, the recovery check takes the open vault, and
  // the others work from their parts alone.
  if (auto checked = check_vault_file_vectors(store_parts, data_dir, key); !checked) return checked;
  if (auto checked = check_recovery_vectors(parts, open_vault); !checked) return checked;
  if (auto checked = check_locale_vectors(parts); !checked) return checked;
  if (auto checked = check_s3_vectors(store_parts, key); !checked) return checked;
  if (auto checked = check_relay_vectors(parts); !checked) return checked;
  return check_pairing_vectors(parts);
}

boost::asio::awaitable<StepResult> finish_notebook_smoke_test(
    std::shared_ptr<SelfTest> self_test, framework::AppHandle app, std::shared_ptr<Controller> controller,
    std::shared_ptr<DialogPort> dialogs, GoldenParts parts, StoreGoldenParts store_parts, VaultKey key) {
  // The steps take run by reference, so it lives in this coroutine's frame until they have
  // finished. It holds its own copy of the key, and the golden checks below use the parameter.
  const ScenarioRun run{self_test, app, controller, dialogs, key};
  if (auto scenarios = co_await run_scenario_steps(run); !scenarios) co_return scenarios;
  // The video steps have required an open vault, so there is one here.
  std::optional<NotebookVault> open_vault = controller->current_vault_document();
  if (!open_vault) co_return std::unexpected(std::string("Missing current vault for golden checks"));
  co_return run_golden_vector_checks(parts, store_parts, self_test->data_dir, key, *open_vault);
}

std::string window_probe_script(std::string_view command) {
  std::string literal;
  json::append_string(literal, command);
  std::string script(k_script_window_probe);
  const std::string_view marker = "__COMMAND__";
  // The literal brings its own quotes: settings_get_state goes in as "settings_get_state", quotes
  // included. Only the first marker is replaced, and the script must hold one, since replace
  // throws std::out_of_range for the npos of a failed find.
  script.replace(script.find(marker), marker.size(), literal);
  return script;
}

boost::asio::awaitable<StepResult> run_notebook_smoke_test(std::shared_ptr<SelfTest> self_test,
                                                           framework::AppHandle app,
                                                           std::shared_ptr<Controller> controller,
                                                           std::shared_ptr<DialogPort> dialogs) {
  co_return co_await run_notebook_smoke_test_with(std::move(self_test), std::move(app), std::move(controller),
                                                  std::move(dialogs), real_golden_parts());
}

boost::asio::awaitable<StepResult> run_notebook_smoke_test_with(std::shared_ptr<SelfTest> self_test,
                                                                framework::AppHandle app,
                                                                std::shared_ptr<Controller> controller,
                                                                std::shared_ptr<DialogPort> dialogs,
                                                                GoldenParts parts) {
  // 1. The sanitizer and link policies, before any page script.
  if (auto checked = check_sanitizer_vectors(parts, app->media_base("main")); !checked) co_return checked;
  // 2-3. The main window cannot read the secondary windows' state.
  StepResult probed =
      co_await probe_window_check(*self_test, app, "sensitive_get_state",
                                  "Main window was not blocked from calling sensitive_get_state: ");
  if (!probed) co_return probed;
  probed = co_await probe_window_check(*self_test, app, "settings_get_state",
                                       "Main window was not blocked from calling settings_get_state: ");
  if (!probed) co_return probed;
  // 4-7. The editor script, what it saved, checklists and a save retry.
  auto key = co_await run_editor_steps(*self_test, app, controller);
  // The editor steps yield the key or an error text; the text is wrapped anew because this
  // coroutine's result type carries no key.
  if (!key) co_return std::unexpected(std::move(key.error()));
  // 8-11 the scenarios, 12 the golden checks.
  co_return co_await finish_notebook_smoke_test(self_test, app, controller, dialogs, std::move(parts),
                                                real_store_golden_parts(), std::move(*key));
}

}  // namespace tarnix::desktop
