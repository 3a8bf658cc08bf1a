#pragma once
// The set-up choices of the open-library flow that take an existing vault
// instead of making a new one: a vault file ("import_vault") or a synced
// vault ("join_sync"). They live with the sync set-up work; the program
// fills this struct (desktop/program/library_setup_program.*) when it builds
// the open-library command. An empty member opens nothing when chosen.
//
// Each branch runs inside the open-library flow after the user chose it in
// the "setupVault" dialog (only when the device has no vault and no legacy
// notes). It asks through the controller's dialog port, writes the main
// vault itself, runs the PIN set-up (not as a legacy upgrade) and returns
// the vault it opened, nothing when the user cancelled or a notice ended
// it, or its failure text.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/controller/vault_flow_slots.hpp"

namespace tarnix::desktop {

class Controller;

// The vault a flow or branch unlocked, nothing when the user cancelled, or
// its failure text.
using UnlockOutcome = std::expected<std::optional<UnlockedVault>, std::string>;

using LibrarySetupBranch = std::function<boost::asio::awaitable<UnlockOutcome>(std::shared_ptr<Controller>)>;

struct LibrarySetupBranches {
  LibrarySetupBranch import_vault;  // "import_vault": a vault file the user picks
  LibrarySetupBranch join_sync;     // "join_sync": a bucket or a pairing QR code
};

}  // namespace tarnix::desktop
