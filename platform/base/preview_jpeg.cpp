#include "platform/base/preview_jpeg.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <thread>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace tarnix::platform {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void on_jpeg_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(manager->jump, 1);
}

void ignore_jpeg_message(j_common_ptr) {}

// Kept apart from C++ objects with destructors because of the longjmp.
bool encode_rgb(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, unsigned char** out,
                unsigned long* out_size) {
  jpeg_compress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_jpeg_error;
  errors.base.output_message = ignore_jpeg_message;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 75, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(info.next_scanline) * row_bytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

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

  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = encode_rgb(rgb.data(), target_width, target_height, &buffer, &size);
  std::optional<PreviewFrame> frame;
  if (ok && buffer != nullptr)
    frame = PreviewFrame{std::vector<std::uint8_t>(buffer, buffer + size), target_width, target_height};
  std::free(buffer);
  return frame;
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
