#pragma once
// The settings window's snapshot of the open vault, and its companions: the
// section the window opens on, whether a vault switch may start and the
// short vault id the window shows.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/json/vault_id.hpp"
#include "desktop/page_protocol/settings_view.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kSettingsVaultLocked = "Vault is locked.";

// A fresh snapshot for the settings window, or "Vault is locked." before a
// vault is unlocked, while a close runs and without a vault or key.
// Synchronous; it reads the unlock settings and checks the decoy vault file.
std::expected<SettingsState, std::string> build_settings_state(Controller& controller);

// The snapshot as the JSON text a command answers, or the failure text.
std::expected<std::string, std::string> settings_state_json(Controller& controller);

// Records the section ("sync" exactly, else "security") and opens the
// settings window, or brings it forward; nothing before a vault is open.
void request_settings_section(Controller& controller, std::string_view section);

// The main vault is open with its key and nothing else is in the way of a
// vault switch (no draft, close, switch or security-details display).
bool is_main_vault_ready(Controller& controller);

// The first 8 characters of the lower-case id and "…".
std::string short_vault_id(const json::VaultId& id);

}  // namespace tarnix::desktop
