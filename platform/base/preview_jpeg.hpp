#pragma once
// Small JPEG previews of camera frames for the recording dialog.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tarnix::platform {

struct PreviewFrame {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Scales a frame of 4-byte pixels (blue, green, red, ignored) down to at most
// max_width pixels across by nearest neighbour and encodes it at quality 75.
// Pixels beyond the end of the source are black. None for a zero dimension or
// an encoder failure.
std::optional<PreviewFrame> encode_preview_jpeg(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                                std::span<const std::uint8_t> source,
                                                std::uint32_t max_width);

// The self-test camera's preview thread body: after 100 ms, one 16 x 9 frame of
// the grey (40, 40, 40) to the callback. The sleep is injectable for tests.
void run_fake_camera_thread(std::function<void(PreviewFrame)> on_preview,
                            const std::function<void()>& sleep_before_frame = {});

}  // namespace tarnix::platform
