#pragma once
// Bringing a foreground or background run's result into the open vault and
// the editor: take the pulled notes now, defer them until the user stops
// editing, or take every note but the one being edited.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string_view>

#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kIncomingPendingText =
    "Incoming changes pending. Finish editing and run Sync Now.";
inline constexpr std::string_view kUpdatedWhileEditingText = "Updated other notes while editing";
// A background run whose pulled notes the page did not take (it gave no answer in time).
inline constexpr std::string_view kIncomingNotShownText =
    "Incoming changes pending. Run Sync Now to show them.";

// `allowed` false with `page_answered` false: the page gave no answer in
// time, which says nothing of editing.
// True when the run's pulled notes and cursor, or all of them but the note
// being edited, are now the stored notebook.
boost::asio::awaitable<bool> apply_sync_result(std::shared_ptr<Controller> controller,
                                               const SyncRunOutcome& result, std::uint64_t generation,
                                               const VaultKey& key, const VaultId& vault_id, bool allowed,
                                               bool background, bool page_answered = true);

}  // namespace tarnix::desktop
