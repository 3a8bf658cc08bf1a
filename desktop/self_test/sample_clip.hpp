#pragma once
// The self-test's sample clip, embedded at build time from
// desktop/self_test/fixtures/sample_clip.webm (made by make_sample_clip.sh
// there): one VP9 track of 96 x 64 pixels, 20 frames 100 ms apart.
#include <array>
#include <cstdint>
#include <span>

namespace tarnix::desktop {

inline constexpr std::size_t kSampleClipSize = 5517;
extern const std::array<std::uint8_t, kSampleClipSize> k_sample_clip;

// Bytes 64 to 79 of the clip (the end of the SeekHead's Info entry and the
// start of its Tracks entry): a stored copy that holds them is not encrypted.
inline std::span<const std::uint8_t, 16> sample_clip_plaintext_probe() {
  return std::span<const std::uint8_t, 16>(k_sample_clip.data() + 64, 16);
}

}  // namespace tarnix::desktop
