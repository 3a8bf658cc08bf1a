#pragma once
// The one entry point of every sync run, its pending-request merge, the
// one-second quiet sync after local saves, "Sync Now", and the helpers that
// wait for or invalidate running syncs. The run itself is run_sync_task.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "desktop/controller/controller.hpp"
#include "desktop/controller/sync_hooks.hpp"
#include "platform/runtime/clock.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kSyncingNotesText = "Syncing notes\xE2\x80\xA6";
inline constexpr std::string_view kFinishEditingText = "Finish editing before pulling changes";
// The page did not answer in time (it was busy): nothing is known of editing.
inline constexpr std::string_view kEditorNoAnswerText =
    "The notebook was busy and did not answer. Run Sync Now again.";
inline constexpr std::chrono::seconds kSyncAfterSaveDelay{1};
inline constexpr std::chrono::milliseconds kSyncIdleCheckInterval{20};

// The controller's clock (the machine's when none was given).
platform::Clock& controller_clock(Controller& controller);

// Starts a run, or folds the request into the pending one while a run is
// active; none when nothing was started (refused or merged).
std::optional<platform::TaskHandle> request_sync(Controller& controller, bool foreground, bool block_editing,
                                                 bool background);

// Called once by every run when it ends: clears the running flag and
// replays the pending request.
void finish_sync_run(Controller& controller);

boost::asio::awaitable<void> run_sync_after_save_timer(std::shared_ptr<Controller> controller);

// "Sync Now": asks the editor first; refuses quietly for the decoy vault.
boost::asio::awaitable<void> start_manual_sync(std::shared_ptr<Controller> controller);

// Completes once no run is active (checked every 20 ms).
boost::asio::awaitable<void> wait_for_sync_idle(std::shared_ptr<Controller> controller);

// Makes running syncs stale and drops the pending request and the timer.
void invalidate_sync_generation(Controller& controller);

}  // namespace tarnix::desktop
