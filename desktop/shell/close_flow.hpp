#pragma once
// Closing the main window: the page's latest edits reach the vault file before
// the window goes; anything that would be lost is asked about first.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "desktop/shell/desktop_state.hpp"
#include "framework/api/app.hpp"

namespace tarnix::desktop {

enum class CloseDecision { CloseNow, ConfirmDiscardDraft, ConfirmCloseUnsaved, KeepOpen };

inline constexpr std::string_view kCouldNotReadLatestEdits = "Could not read the latest edits";
inline constexpr std::string_view kDiscardDraftQuestion = "Discard this draft note and quit?";
inline constexpr std::string_view kCloseUnsavedQuestion =
    "Your latest note edits could not be saved to the encrypted vault. Close anyway and lose unsaved "
    "changes?";

// What the close flow and its answers hold: the application (for the main
// window and the questions), the desktop state and the shared closing flag.
struct CloseContext {
  framework::AppHandle app;
  std::shared_ptr<DesktopState> state;
  std::shared_ptr<std::atomic<bool>> close_confirmed;
};

// The controller side: clears a sensitive clipboard copy, hands the page's
// unsaved typing to the save queue and waits for it to be written.
boost::asio::awaitable<CloseDecision> prepare_close(std::shared_ptr<Controller> controller);

// The detached task the window-event handler starts for a close request of "main".
boost::asio::awaitable<void> run_close_request(CloseContext context);

// Dialogs cancelled, security details ended, controller shut down, the flag
// set and the main window destroyed.
void run_quit_sequence(const CloseContext& context);

// The answers to the two questions.
void finish_quit_after_confirm(const CloseContext& context, bool confirmed);
void confirm_quit_or_resume(const CloseContext& context, bool confirmed);

// Leaves the closing state again (the user kept editing).
boost::asio::awaitable<void> run_cancel_close_task(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
