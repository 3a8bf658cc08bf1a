// The small copy of a chosen picture, made natively: for the picture note
// benchmark's two chosen JPEGs (6000 x 4000, 10.4 MB; 8000 x 6000, 23 MB),
// the CPU time of making the copy (reduced-scale decode, averaging, JPEG
// encoding) against a floor: decoding the same file at full size with the
// same library, the least a copy made from the whole decoded picture (as the
// page makes one) costs. Target: <= 1.0x, no more than decoding the picture
// once (most of either is the entropy decoding). Median of five runs each.
// Usage: bench_picture_copy
#include <cstdio>

#include "bench/picture_note/noisy_jpeg.hpp"
#include "bench/support/timing.hpp"
#include "core/media/picture_copy.hpp"

namespace {

using namespace tarnix;
using namespace tarnix::bench;

// The whole picture decoded to RGB rows, each row dropped as it comes.
bool decode_whole(const std::vector<std::uint8_t>& bytes) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  std::vector<unsigned char> row(std::size_t{info.output_width} * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW line = row.data();
    jpeg_read_scanlines(&info, &line, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

template <typename F>
double cpu_ms_median(F&& work) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const double start = process_cpu_ms();
    work();
    runs.push_back(process_cpu_ms() - start);
  }
  return median(runs);
}

}  // namespace

int main() {
  const struct { int width, height, noise; } shapes[] = {{6000, 4000, 14}, {8000, 6000, 18}};
  for (const auto& shape : shapes) {
    const auto jpeg = make_jpeg(shape.width, shape.height, shape.noise);
    std::size_t copy_bytes = 0;
    std::uint32_t copy_width = 0, copy_height = 0;
    const double copy_ms = cpu_ms_median([&] {
      auto copy = make_picture_copy(jpeg);
      if (copy && *copy) {
        copy_bytes = (*copy)->bytes.size();
        copy_width = (*copy)->width;
        copy_height = (*copy)->height;
      }
    });
    const double floor_ms = cpu_ms_median([&] { decode_whole(jpeg); });
    std::printf(
        "picture copy of a %.1f MB JPEG (%d x %d) -> %u x %u, %.0f KB: %.0f ms CPU; whole decode %.0f ms\n",
        jpeg.size() / 1e6, shape.width, shape.height, copy_width, copy_height, copy_bytes / 1e3, copy_ms,
        floor_ms);
    std::printf("picture copy %d x %d: %.2fx of a whole decode (target <= 1.0x)\n", shape.width, shape.height,
                copy_ms / floor_ms);
  }
  return 0;
}
