#pragma once
// Two steps of the smoke test that read the vault file back after a write:
// a checklist written and toggled through the page, and a single-note save
// that fails while the vault path is a directory and succeeds on its retry.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/vault/vault_key.hpp"
#include "desktop/self_test/self_test.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kChecklistSetupBody =
    R"(<ul data-checklist=""><li data-checked="false">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";
inline constexpr std::string_view kChecklistAllCheckedBody =
    R"(<ul data-checklist=""><li data-checked="true">Buy milk<ul data-checklist=""><li data-checked="true">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";
inline constexpr std::string_view kChecklistNestedOffBody =
    R"(<ul data-checklist=""><li data-checked="true">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";
inline constexpr std::string_view kRecoveredBody = "<p>Recovered after a failed save</p>";

boost::asio::awaitable<StepResult> run_checklist_persistence_step(SelfTest& self_test,
                                                                  const framework::AppHandle& app,
                                                                  std::shared_ptr<Controller> controller,
                                                                  const VaultKey& key);

boost::asio::awaitable<StepResult> run_save_retry_step(std::shared_ptr<Controller> controller,
                                                       const VaultKey& key);

// The first stored body for a failure text: Some("...") with backslash
// escapes, or None for a vault without notes.
std::string debug_first_body(const NotebookState& state);

// The single-note save of the first stored note with the recovery body.
json::Value retry_save_payload(const NotebookState& state);

}  // namespace tarnix::desktop
