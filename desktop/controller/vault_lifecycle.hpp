#pragma once
// Installing an unlocked vault, exporting a copy, returning from a cancelled
// quit, stopping background work at exit, sealing a notebook into the open
// vault and the vault self-test runs start with.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/notebook_state.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kExportOwnFile =
    "Choose a different location. The export cannot replace Tarnixleaf\xE2\x80\x99s own vault files.";
inline constexpr std::string_view kExportUnavailable = "Export is unavailable.";
inline constexpr std::string_view kNoVaultUnlocked = "No vault is currently unlocked.";
inline constexpr std::string_view kSelfTestUnlockPrompt = "Unlock your Tarnixleaf vault";

// Installs the vault (install_vault) and publishes the UI state.
void activate_vault(Controller& controller, bool decoy, NotebookVault document, VaultKey key,
                    std::string notebook_json, std::optional<Wire> sync_settings);

// Writes a copy of the open main vault without its sync state to `target`.
// Blocking (sealing and a file write): run it off the window thread.
std::expected<void, std::string> export_vault_file(Controller& controller,
                                                   const std::filesystem::path& target);

// The user kept editing after a quit question.
void cancel_close(Controller& controller);

// Stops the controller's background work at exit; each step ignores its own failure.
void shutdown_controller(Controller& controller);

// Seals the notebook into the open vault matching `ticket` and writes it
// through the single vault writer; publishes and returns the new document.
// Blocking. A vault that changed meanwhile gives "Active vault changed.".
std::expected<NotebookVault, std::string> seal_and_write_vault_state(Controller& controller,
                                                                     const VaultTicket& ticket,
                                                                     const NotebookState& notebook);

struct SelfTestVault {
  NotebookVault document;
  VaultKey key;
  std::string notebook_json;
};

// The fixture vault of a plain self-test run: created only when the main
// vault file is not found, otherwise read and unlocked with the local unlock.
// None when the existing vault cannot be unlocked. Blocking.
std::expected<std::optional<SelfTestVault>, std::string> create_self_test_vault(Controller& controller);

// The two-note notebook the fixture vault is created with.
NotebookState self_test_fixture_notebook(const std::string& device_name);

}  // namespace tarnix::desktop
