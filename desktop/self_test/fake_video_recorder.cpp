/*
 * Stands in for a camera by feeding fixed data through the recorder callbacks. Opening a recording
 * starts a detached thread for the preview frame and returns a handle that owns the callbacks.
 * Finishing the handle sends the clip and then the completion, on the thread that called it.
 */
#include "desktop/self_test/fake_video_recorder.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "desktop/self_test/sample_clip.hpp"
#include "platform/base/preview_jpeg.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::uint32_t kPreviewWidth = 16;
constexpr std::uint32_t kPreviewHeight = 9;
constexpr std::uint32_t kPreviewMaxWidth = 640;
constexpr std::uint8_t kPreviewGrey = 40;
constexpr std::size_t kBlock = 1500;

}  // namespace

std::expected<std::shared_ptr<platform::RecordingHandle>, platform::PlatformError>
FakeVideoRecorder::open_video_recording(platform::RecordingCallbacks callbacks) {
  // The thread gets its own copies of the preview callback and the hook, so it touches neither the
  // recorder nor the handle and may outlive both.
  std::thread([on_preview = callbacks.on_preview_frame, before = before_preview_] {
    if (before) {
      before();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Four bytes a pixel, so a row is 16 * 4 = 64 bytes and the frame 64 * 9 = 576, each set to
    // 40.
    const std::vector<std::uint8_t> pixels(std::size_t{kPreviewWidth} * 4 * kPreviewHeight, kPreviewGrey);
    auto frame = platform::encode_preview_jpeg(kPreviewWidth, kPreviewHeight, std::size_t{kPreviewWidth} * 4,
                                               pixels, kPreviewMaxWidth);
    if (frame && on_preview) on_preview(std::move(frame->jpeg));
  }).detach();
  return std::make_shared<FakeRecordingHandle>(std::move(callbacks));
}

void FakeRecordingHandle::finish_recording(bool keep) {
  // The exchange lets exactly one caller through, even when two threads call at once, so
  // completion is reported at most once.
  if (finished_.exchange(true)) return;
  if (keep && started_.load()) {
    for (std::size_t offset = 0; offset < k_sample_clip.size(); offset += kBlock) {
      // The last block may be short: a clip of 4000 bytes would go out as 1500, 1500 and 1000.
      const std::size_t end = std::min(offset + kBlock, k_sample_clip.size());
      if (callbacks_.on_data)
        callbacks_.on_data(
            std::vector<std::uint8_t>(k_sample_clip.begin() + offset, k_sample_clip.begin() + end));
    }
    if (callbacks_.on_complete) callbacks_.on_complete(std::nullopt);
    return;
  }
  // Reached when the recording is not kept or was never started. No data is sent, and a text
  // instead of nullopt marks the cancellation.
  if (callbacks_.on_complete) callbacks_.on_complete(std::string(kRecordingCanceled));
}

}  // namespace tarnix::desktop
