#pragma once
// What the page is told about each video (here, in the bucket, waiting,
// uploading), and the background upload of the open vault's pending media
// objects on the thread "tarnix-media-upload", one pass at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "desktop/controller/controller.hpp"
#include "desktop/page_protocol/media_replies.hpp"

namespace tarnix::desktop {

// Local copies of uploaded media are trimmed to this after a complete pass.
inline constexpr std::uint64_t kLocalMediaLimit = 2'147'483'648;
// How long the bucket's "absent" answer is believed.
inline constexpr std::chrono::seconds kAbsentAnswerTrust{20};
inline constexpr std::string_view kUploadPausedPrefix = "Video upload paused: ";

// One status per id that parses, in the order given; blocking (it may ask the
// bucket). Empty when no store can be opened.
std::vector<MediaStatus> collect_media_statuses(Controller& controller, const std::vector<std::string>& ids);

// One upload pass over the pending objects, then the trim; blocking.
void upload_pending_media(Controller& controller);

// Starts the upload thread when something is pending (or too much is held
// locally) and a bucket is set up; never waits for uploads.
void ensure_media_upload_worker(const std::shared_ptr<Controller>& controller);

// Self-test hooks.
std::expected<void, std::string> upload_media_now(Controller& controller);
std::expected<std::uint64_t, std::string> evict_uploaded_media_now(Controller& controller);

}  // namespace tarnix::desktop
