#pragma once
// The smoke test's editor steps: the main editor script in the real page, what
// it saved, checklist persistence and a failed save with its retry.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/vault/vault_key.hpp"
#include "desktop/self_test/self_test.hpp"

namespace tarnix::desktop {

// Runs the editor steps in order and hands back the open vault's key, taken
// once the editor script's notes are on disk; the later steps use it.
boost::asio::awaitable<std::expected<VaultKey, std::string>> run_editor_steps(
    SelfTest& self_test, const framework::AppHandle& app, std::shared_ptr<Controller> controller);

// The main editor script must answer JSON true exactly.
StepResult check_editor_script_value(const json::Value& value);

// Puts `literal` (already JSON) into the script in place of the one `marker`.
std::string fill_script(std::string_view script, std::string_view marker, std::string_view literal);

// The vault file of the controller's data folder.
std::filesystem::path self_test_vault_path(const Controller& controller);

}  // namespace tarnix::desktop
