#pragma once
// The video scenarios: a legacy inline video stays inert, a staged clip
// becomes a video note stored encrypted, the page shows and plays it, the
// saved note carries its record, an upload stores exactly the local object,
// eviction leaves it streaming from the bucket, export gives the clip back,
// and the test recorder makes one note (a discarded take makes none).
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/page_protocol/media_replies.hpp"
#include "desktop/self_test/scenario_run.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kMissingVaultForVideo = "Missing current vault for video check";
inline constexpr std::string_view kSampleClipName = "Sample clip.webm";
inline constexpr std::string_view kExportedVideoName = "exported-video";
inline constexpr std::string_view kLegacyVideoFailed = "Legacy inline video check failed.";
inline constexpr std::string_view kVideoCreationFailed = "Video note creation failed: ";
inline constexpr std::string_view kVideoPlaintextFound = "Video plaintext found in the local media store.";
inline constexpr std::string_view kVideoPosterFailed = "Video poster capture failed: ";
inline constexpr std::string_view kVideoSavesUnfinished = "Video note saves did not finish.";
inline constexpr std::string_view kMissingKeyForVideo = "Missing vault key during video check.";
inline constexpr std::string_view kVideoNoteNotSaved = "Video note was not saved";
inline constexpr std::string_view kVideoSavedWithout = "Video note saved without its video: ";
inline constexpr std::string_view kExpectedLocalStatus = "Expected local video status: ";
inline constexpr std::string_view kMissingUploadedObject = "Missing uploaded video object ";
inline constexpr std::string_view kUploadedDiffers =
    "Uploaded video differs from the local encrypted object.";
inline constexpr std::string_view kExpectedEviction = "Expected the uploaded video to be evicted.";
inline constexpr std::string_view kExpectedRemoteStatus = "Expected remote video status: ";
inline constexpr std::string_view kStreamedUnexpected = "Streamed video has unexpected metadata.";
inline constexpr std::string_view kBadMediaId = "bad id";
inline constexpr std::string_view kExportDiffers = "Exported video differs from the original.";
inline constexpr std::string_view kRecordCheckFailed = "Record video check failed.";

// The creation script with the staging token; a script given the media id as `id`.
std::string video_create_script(std::uint64_t token);
std::string video_id_script(std::string_view script, std::string_view media_id);

// Where the media store keeps the object, and its key in the test bucket.
std::filesystem::path video_media_file_path(const std::filesystem::path& data_dir,
                                            const json::VaultId& vault_id, std::string_view media_id);
std::string video_bucket_key(const json::VaultId& vault_id, std::string_view media_id);

// "[MediaStatus { … }, …]".
std::string debug_media_statuses(const std::vector<MediaStatus>& statuses);

// The saved note check: the first stored note with a video record must be the
// edited sample video note.
StepResult check_saved_video_note(const NotebookState& state, std::string_view media_id);

boost::asio::awaitable<StepResult> run_video_steps(const ScenarioRun& run);

}  // namespace tarnix::desktop
