#pragma once
// The save queue and its worker: the page's saves are queued at once and one
// worker at a time writes them, a whole queue per vault write, in arrival
// order. Each queued save carries the ticket of the vault that was open when
// it arrived; the worker drops saves of any other vault.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "core/json/value.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kSavedLocally = "Saved locally";
inline constexpr std::string_view kCouldNotSaveNotes = "Could not save notes. Your edits are still open.";

// Queues the payload for the open vault (dropped silently without one); a full
// snapshot supersedes everything queued. Starts a worker when none runs.
void enqueue_save(Controller& controller, json::Value payload, SaveKind kind);

// Spawns run_save_worker by the controller's spawning rule, detached.
void spawn_save_worker(Controller& controller);
boost::asio::awaitable<void> run_save_worker(std::shared_ptr<Controller> controller);

// True when nothing was left unwritten. With may_start_worker false and
// saves queued but no worker running, shows the failure status and answers false.
boost::asio::awaitable<bool> flush_pending_saves(std::shared_ptr<Controller> controller,
                                                 bool may_start_worker);

}  // namespace tarnix::desktop
