#pragma once
// One sync run after request_sync accepted it: the editor's consent for a
// manual pull, the save flush, the bucket run on the blocking pool, the relay
// announcements, then one of three roads (foreground, background, quiet).
// Every way out, cancellation included, ends with finish_sync_run.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/recording_sync_store.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCouldNotSaveSyncResults =
    "Could not save sync results. Local notes are preserved.";

boost::asio::awaitable<void> run_sync_task(std::shared_ptr<Controller> controller, bool foreground,
                                           bool block_editing, bool background, std::uint64_t generation);

// The change ids among the stored objects, each once, in the order first seen.
std::vector<std::string> change_ids_to_publish(const std::vector<WrittenObject>& stored);

}  // namespace tarnix::desktop
