#pragma once
// The scenarios against the mock bucket and the host dialog: editing while a
// real sync run uploads the note, a background sync arriving while the user
// types, and a destructive confirmation closed from the keyboard.
#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "desktop/self_test/scenario_run.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kMissingVaultForPublish = "Missing current vault for publish check";
inline constexpr std::string_view kPreparePublishFailed = "Failed preparing editing-during-publish fixture";
inline constexpr std::string_view kPublishCheckFailed = "Editing during publish failed: ";
inline constexpr std::string_view kPostUploadSaveFailed = "Post-upload edit save did not complete";
inline constexpr std::string_view kPublishedMismatch = "Published remote notes did not match edited vault";
inline constexpr std::string_view kPublishedEdit = "Numbered item 750 edited during upload";
inline constexpr std::string_view kMissingActiveNote = "Missing active note";
inline constexpr std::string_view kBackgroundSaveFailed = "Background sync edit save did not complete";
inline constexpr std::string_view kModalKeysFailed = "Modal keyboard check failed: ";
inline constexpr std::string_view kModalTaskFailed = "Modal dialog task failed: ";
inline constexpr std::string_view kExpectedCancelled = "Expected Cancelled dialog response, got ";
// The bucket holds every answer this long while the upload is edited against.
inline constexpr std::uint64_t kUploadDelayMs = 50;

// The two notes a phone's sync hands the page while the first is edited.
std::vector<Note> background_sync_incoming(const Note& first_stored);

// The page scripts with their values put in.
std::string upload_edit_prepare_script(std::string_view notes_json);
std::string background_sync_script(const Note& first_stored);

boost::asio::awaitable<StepResult> run_upload_edit_step(const ScenarioRun& run);
boost::asio::awaitable<StepResult> run_background_sync_step(const ScenarioRun& run);
boost::asio::awaitable<StepResult> run_modal_dialog_step(const ScenarioRun& run);

// Step 8's last check: the pull rebuilt exactly the stored notes, in order,
// with the edit made during the upload.
StepResult check_published_notes(const NotebookState& stored, const NotebookState& pulled);

}  // namespace tarnix::desktop
