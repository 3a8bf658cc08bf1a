#pragma once
// The page's "Done and open vault": finds, creates or unlocks the vault
// through the open-library flow, merges the launch draft into it, installs
// it, reloads the page and starts sync for the main vault.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/vault/core_error.hpp"
#include "desktop/flows/library_setup_branches.hpp"
#include "desktop/flows/unlocked_vault.hpp"

namespace tarnix::desktop {

class Controller;

using UnlockFlow = std::function<boost::asio::awaitable<UnlockOutcome>(std::shared_ptr<Controller>)>;

inline constexpr std::string_view kFolderSyncRemoved =
    "Folder Sync has been removed. Your notes are safe on this device.";

// A core failure replaced by its user-facing sentence.
template <class T>
std::expected<T, std::string> map_core_error_text(std::expected<T, CoreError> result) {
  if (result) return std::move(*result);
  return std::unexpected(core_error_text(result.error()));
}

// Command body: true when a vault was opened, false when nothing was done,
// or the failure text. `unlock` is the open-library flow (or a test's).
boost::asio::awaitable<FlowReply> editor_open_library(std::shared_ptr<Controller> controller,
                                                      json::Value payload, UnlockFlow unlock);

}  // namespace tarnix::desktop
