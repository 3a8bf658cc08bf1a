// The self-test's recorder: one preview frame, the clip in four blocks, and
// exactly one completion per recording.
#include "desktop/self_test/fake_video_recorder.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "desktop/self_test/sample_clip.hpp"

namespace tarnix::desktop {
namespace {

// Collects what the recorder delivers. The callbacks share ownership of it, since the preview
// comes from another thread, and the mutex guards the three lists.
struct Calls {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<std::optional<std::string>> completions;
  std::vector<std::vector<std::uint8_t>> previews;
  std::promise<void> preview_seen;
};

platform::RecordingCallbacks callbacks(const std::shared_ptr<Calls>& calls) {
  platform::RecordingCallbacks c;
  c.on_preview_frame = [calls](std::vector<std::uint8_t> jpeg) {
    std::lock_guard guard(calls->mutex);
    calls->previews.push_back(std::move(jpeg));
    // A promise can be set only once, so a second preview frame would throw here instead of
    // passing unnoticed.
    calls->preview_seen.set_value();
  };
  c.on_data = [calls](std::vector<std::uint8_t> block) {
    std::lock_guard guard(calls->mutex);
    calls->blocks.push_back(std::move(block));
  };
  c.on_complete = [calls](std::optional<std::string> error) {
    std::lock_guard guard(calls->mutex);
    calls->completions.push_back(std::move(error));
  };
  c.on_error = [](std::string) { ADD_FAILURE() << "the fake never reports an error"; };
  return c;
}

// The preview thread waits until the test lets it go.
struct Gate {
  // Declared before opened, which is initialised from it; members are built in declaration order.
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(FakeVideoRecorder, AKeptRecordingDeliversTheClipInFourBlocksThenSuccess) {
  auto calls = std::make_shared<Calls>();
  // The empty hook lets the preview thread go on at once, because this test looks only at the clip
  // and its completion.
  FakeVideoRecorder recorder([] {});
  EXPECT_TRUE(recorder.check_can_record_video());
  auto handle = recorder.open_video_recording(callbacks(calls));
  ASSERT_TRUE(handle.has_value());
  (*handle)->start_recording();
  (*handle)->finish_recording(true);
  (*handle)->finish_recording(true);  // no effect
  // Nothing is waited for between finishing and reading, so the recorder has to deliver the blocks
  // and the completion before finish_recording returns.
  std::lock_guard guard(calls->mutex);
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> joined;
  for (const auto& block : calls->blocks) {
    sizes.push_back(block.size());
    joined.insert(joined.end(), block.begin(), block.end());
  }
  // Three blocks of 1500 and a last one of 1017 make 5517 bytes, the size of the clip. Joining
  // them in order of arrival then checks their content and sequence.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1500, 1500, 1500, 1017}));
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), k_sample_clip.begin(), k_sample_clip.end()));
  EXPECT_EQ(calls->completions, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST(FakeVideoRecorder, AStopWithoutKeepOrWithoutStartIsCanceled) {
  // The pass with false keeps a recording that never started; the pass with true starts one and
  // drops it. Both must end as canceled with no data, and the later finish that asks to keep it
  // must not add a second completion.
  for (bool start : {false, true}) {
    auto calls = std::make_shared<Calls>();
    FakeVideoRecorder recorder([] {});
    auto handle = recorder.open_video_recording(callbacks(calls));
    ASSERT_TRUE(handle.has_value());
    if (start) (*handle)->start_recording();
    (*handle)->finish_recording(!start);  // never started and kept / started and not kept
    (*handle)->finish_recording(true);
    std::lock_guard guard(calls->mutex);
    EXPECT_TRUE(calls->blocks.empty());
    EXPECT_EQ(calls->completions, std::vector<std::optional<std::string>>{std::string(kRecordingCanceled)});
  }
}

TEST(FakeVideoRecorder, OnePreviewFrameOf16By9ArrivesAsJpeg) {
  auto calls = std::make_shared<Calls>();
  auto gate = std::make_shared<Gate>();
  FakeVideoRecorder recorder([gate] { gate->opened.wait(); });
  // The future is taken before the recording opens, while no callback can be using the promise.
  auto seen = calls->preview_seen.get_future();
  auto handle = recorder.open_video_recording(callbacks(calls));
  ASSERT_TRUE(handle.has_value());
  // A wait of zero only asks whether the frame has come yet. It cannot have, because the preview
  // thread is still held at the gate.
  EXPECT_EQ(seen.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  gate->open.set_value();
  seen.wait();
  // The callback signals while it holds this mutex, so taking the lock also waits for the callback
  // to finish.
  std::lock_guard guard(calls->mutex);
  ASSERT_EQ(calls->previews.size(), 1u);
  const auto& jpeg = calls->previews[0];
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // The frame size from the start-of-frame marker.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    // C0 marks a baseline frame and C2 a progressive one. After the marker come two length bytes
    // and one precision byte, so the height is at offsets 5 and 6 and the width at 7 and 8, high
    // byte first: 00 09 gives 9 and 00 10 gives 16.
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      EXPECT_EQ((jpeg[i + 5] << 8) | jpeg[i + 6], 9);
      EXPECT_EQ((jpeg[i + 7] << 8) | jpeg[i + 8], 16);
      return;
    }
  }
  ADD_FAILURE() << "no start-of-frame marker";
}

TEST(SampleClip, IsTheWebmOfTheStatedShape) {
  EXPECT_EQ(k_sample_clip.size(), 5517u);
  // These four bytes are the EBML header ID that opens every WebM file.
  const std::array<std::uint8_t, 4> ebml{0x1A, 0x45, 0xDF, 0xA3};
  EXPECT_TRUE(std::equal(ebml.begin(), ebml.end(), k_sample_clip.begin()));
  const std::string_view text(reinterpret_cast<const char*>(k_sample_clip.data()), k_sample_clip.size());
  EXPECT_NE(text.find("webm"), std::string_view::npos);
  EXPECT_NE(text.find("V_VP9"), std::string_view::npos);
  // The probe: the SeekHead's Info entry ends and its Tracks entry begins.
  const auto probe = sample_clip_plaintext_probe();
  EXPECT_EQ(probe[3], 0x4D);  // Seek
  EXPECT_EQ(probe[4], 0xBB);
}

}  // namespace
}  // namespace tarnix::desktop
