#pragma once
// The self-test's camera recorder: once opened it shows one preview frame,
// and a started recording stopped with "keep" delivers the sample clip in
// blocks, as a real recorder streams its output, then reports completion.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/base/services.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kRecordingCanceled = "Recording canceled.";

class FakeRecordingHandle final : public platform::RecordingHandle {
 public:
  explicit FakeRecordingHandle(platform::RecordingCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
  void start_recording() override { started_.store(true); }
  // Only the first call has an effect.
  void finish_recording(bool keep) override;

 private:
  platform::RecordingCallbacks callbacks_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
};

class FakeVideoRecorder final : public platform::VideoRecorder {
 public:
  // `before_preview` runs on the preview thread before the frame (100 ms by default).
  explicit FakeVideoRecorder(std::function<void()> before_preview = {})
      : before_preview_(std::move(before_preview)) {}
  bool check_can_record_video() override { return true; }
  std::expected<std::shared_ptr<platform::RecordingHandle>, platform::PlatformError> open_video_recording(
      platform::RecordingCallbacks callbacks) override;

 private:
  std::function<void()> before_preview_;
};

}  // namespace tarnix::desktop
