#pragma once
// The decoy vault: a complete, independent vault with a welcome note, opened
// by a PIN of its own, whose key the main vault keeps wrapped under its admin
// key. Also the PIN checks against the other role's slot.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/secure.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/unlock_config.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/flows/unlocked_vault.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kDecoyPinMustDiffer = "Decoy PIN must be different from your main PIN.";
inline constexpr std::string_view kMainPinMustDiffer = "Main PIN must be different from your decoy PIN.";

struct NewDecoyVault {
  DecoyUnlockEntry entry;
  VaultKey key;
};

// Blocking. Makes the decoy vault and writes it last, so that every earlier
// failure leaves the disk untouched.
std::expected<NewDecoyVault, std::string> create_decoy_vault_task(std::string_view notebook_json,
                                                                  const SecureString& pin,
                                                                  const std::filesystem::path& target,
                                                                  const VaultId& main_id,
                                                                  const VaultKey& main_key, const PinKdf& kdf,
                                                                  const platform::AtomicFileSeams& seams);

// Checks the PIN (format, differs from the main PIN), writes a new decoy
// vault, replaces the configuration's decoy entry and returns the decoy key.
// The caller saves the configuration.
boost::asio::awaitable<std::expected<VaultKey, std::string>> create_decoy_vault(
    std::shared_ptr<Controller> controller, VaultId main_id, std::string pin, UnlockConfig& config,
    VaultKey main_key);

// Blocking: whether the PIN opens that role's slot.
bool check_pin_against_role_task(const SecureString& pin, const UnlockConfig& config, PinRole role,
                                 const PinKdf& kdf);

// The decoy dialog's check: null when the PIN may become the decoy PIN. Each
// call that derives honours the lock-out; it counts as a failed PIN attempt
// when the PIN is the main PIN, or when no main session is unlocked.
boost::asio::awaitable<FlowReply> dialog_validate_pin_setup(std::shared_ptr<Controller> controller,
                                                            std::string pin);

}  // namespace tarnix::desktop
