#include "platform/base/preview_jpeg.hpp"

#include <cstdio>
#include <thread>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "core/media/jpeg_encode.hpp"

namespace tarnix::platform {
namespace {

// Where a source pixel starts, when its three colour bytes lie inside the
// buffer; none when they do not, or when the offset is past what size_t holds
// (a stride from a broken source must not wrap around to a wrong pixel).
std::optional<std::size_t> pixel_index(std::uint64_t row, std::uint64_t column, std::size_t stride,
                                       std::size_t size) {
  std::size_t row_start = 0;
  std::size_t index = 0;
  if (__builtin_mul_overflow(row, stride, &row_start) ||
      __builtin_add_overflow(row_start, column * 4, &index)) {
    return std::nullopt;
  }
  if (index >= size || size - index < 3) return std::nullopt;
  return index;
}

}  // namespace

std::optional<PreviewFrame> encode_preview_jpeg(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                                std::span<const std::uint8_t> source,
                                                std::uint32_t max_width) {
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint32_t target_width = std::min(width, max_width);
  if (target_width == 0) return std::nullopt;  // a maximum width of 0 leaves nothing to encode
  std::uint32_t target_height =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(height) * target_width / width);
  if (target_height == 0) target_height = 1;
  // The encoder refuses larger images anyway; stopping here spares a buffer
  // whose size could run to gigabytes (or wrap) for a malformed frame.
  if (target_width > JPEG_MAX_DIMENSION || target_height > JPEG_MAX_DIMENSION) return std::nullopt;

  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(target_width) * target_height * 3, 0);
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const std::uint64_t source_row = static_cast<std::uint64_t>(y) * height / target_height;
    for (std::uint32_t x = 0; x < target_width; ++x) {
      const std::uint64_t source_column = static_cast<std::uint64_t>(x) * width / target_width;
      std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * target_width + x) * 3];
      if (const auto index = pixel_index(source_row, source_column, stride, source.size())) {
        out[0] = source[*index + 2];
        out[1] = source[*index + 1];
        out[2] = source[*index];
      }
    }
  }

  auto jpeg = encode_rgb_jpeg(rgb, target_width, target_height, 75);
  if (!jpeg) return std::nullopt;
  return PreviewFrame{std::move(*jpeg), target_width, target_height};
}

void run_fake_camera_thread(std::function<void(PreviewFrame)> on_preview,
                            const std::function<void()>& sleep_before_frame) {
  if (sleep_before_frame) {
    sleep_before_frame();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    const std::vector<std::uint8_t> source(576, 40);
    auto frame = encode_preview_jpeg(16, 9, 64, source, 640);
    if (frame && on_preview) on_preview(std::move(*frame));
  }
  on_preview = nullptr;
}

}  // namespace tarnix::platform
