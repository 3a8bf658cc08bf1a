#pragma once
// Closing the main window: the page's latest edits reach the vault file before
// the window goes; anything that would be lost is asked about first.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "desktop/shell/desktop_state.hpp"
#include "framework/api/app.hpp"

namespace tarnix::desktop {

// What a close request of "main" leads to. The "QuitAnyway" decisions are the
// requests the flow cannot carry through (another flow holds the vault, or the
// page did not hand over its draft): quitting is then asked about natively, so
// it never waits on the page and never drops typed text without a question.
// `CalledOff`: the person kept editing while the request waited; it ends
// without a question and without closing.
enum class CloseDecision {
  CloseNow,
  CalledOff,
  ConfirmDiscardDraft,
  ConfirmCloseUnsaved,
  QuitAnywayDraftUnread,
  QuitAnywayWhileOpening,
  QuitAnywayWhileSaving,
};

inline constexpr std::string_view kCouldNotReadLatestEdits = "Could not read the latest edits";
inline constexpr std::string_view kDiscardDraftQuestion = "Discard this draft note and quit?";
inline constexpr std::string_view kCloseUnsavedQuestion =
    "Your latest note edits could not be saved to the encrypted vault. Close anyway and lose unsaved "
    "changes?";
inline constexpr std::string_view kQuitAnywayQuestion = "Quit anyway?";
inline constexpr std::string_view kDraftUnreadDetail =
    "The draft note could not be read. Anything typed in it will be lost.";
inline constexpr std::string_view kOpeningDetail =
    "The vault is still being opened. The draft note may be lost.";
inline constexpr std::string_view kSavingDetail = "Your latest edits are still being saved and may be lost.";
// How long a close request waits on the page and the vault write before
// "Quit anyway?" is asked beside it.
inline constexpr std::chrono::milliseconds kCloseQuestionDelay{700};

// What the close flow and its answers hold: the application (for the main
// window and the questions), the desktop state and the shared closing flag.
struct CloseContext {
  framework::AppHandle app;
  std::shared_ptr<DesktopState> state;
  std::shared_ptr<std::atomic<bool>> close_confirmed;
};

// How a waiting close request can be called off: `begin` runs once it holds
// the controller's closing flag, `still_wanted` once its wait is over (false:
// it was called off meanwhile and must leave the closing state alone, which
// the caller that called it off has already left).
struct CloseWaitHooks {
  std::function<void()> begin;
  std::function<bool()> still_wanted;
};

// The controller side: clears a sensitive clipboard copy, hands the page's
// unsaved typing to the save queue and waits for it to be written.
boost::asio::awaitable<CloseDecision> prepare_close(std::shared_ptr<Controller> controller,
                                                    CloseWaitHooks hooks = {});

// The detached task the window-event handler starts for a close request of "main".
boost::asio::awaitable<void> run_close_request(CloseContext context);

// Dialogs cancelled, security details ended, controller shut down, the flag
// set and the main window destroyed; once per run, whichever answer or flow
// gets there first.
void run_quit_sequence(const CloseContext& context);

// The answers to the questions. "Quit anyway?" about the draft or an opening
// vault is answered as the draft question: cancelling leaves the running flow
// or the page as they are.
void finish_quit_after_confirm(const CloseContext& context, bool confirmed);
void confirm_quit_or_resume(const CloseContext& context, bool confirmed);
// "Quit anyway?" while the edits are being saved: Cancel calls off the close
// request that waits on the write and hands the page back at once; the write
// ends in the background and nothing closes unless asked again.
void quit_or_keep_editing(const CloseContext& context, bool confirmed);

// Leaves the closing state again (the user kept editing).
boost::asio::awaitable<void> run_cancel_close_task(std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
