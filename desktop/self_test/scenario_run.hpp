#pragma once
// What the scenario steps after the editor checks share: the run's parts, the
// kept vault key, and small helpers for page scripts and the stored notebook.
#include <boost/asio/awaitable.hpp>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.hpp"
#include "core/records/notebook_state.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/self_test/self_test.hpp"
#include "framework/api/app.hpp"

namespace tarnix::desktop {

// A blocking job or task of the run that ended without giving its result.
inline constexpr std::string_view kScenarioTaskEnded = "The task ended without a result.";

struct ScenarioRun {
  std::shared_ptr<SelfTest> self_test;
  framework::AppHandle app;
  std::shared_ptr<Controller> controller;
  std::shared_ptr<DialogPort> dialogs;
  // The open vault's key as the editor check took it; every read-back uses it.
  VaultKey key;
};

// The script with each marker (e.g. "__SOURCE__") replaced by its literal;
// literals are JSON texts or decimal digits, never page-controlled text.
std::string fill_script(std::string_view script,
                        std::initializer_list<std::pair<std::string_view, std::string>> values);

// Compact JSON text of a script's value, as failure messages quote it.
std::string json_value_text(const json::Value& value);
bool is_json_true(const json::Value& value);

// The notebook in the controller's vault file, read with the kept key.
std::expected<NotebookState, std::string> read_back_vault(const ScenarioRun& run);

// Steps 8 to 11 in their order; the first failure ends them.
boost::asio::awaitable<StepResult> run_scenario_steps(const ScenarioRun& run);

}  // namespace tarnix::desktop
