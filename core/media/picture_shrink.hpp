#pragma once
// Averages a picture down to a smaller size as its rows come in, one band of
// source rows per output row, and turns the result as an Exif orientation
// says. Used by the picture copy maker; pixels are 3 (RGB) or 4 (RGBA, colour
// weighted by alpha) bytes.

#include <cstdint>
#include <vector>

namespace tarnix {

class PictureShrink {
 public:
  // 0 < out_width <= width, 0 < out_height <= height; channels 3 or 4.
  PictureShrink(std::uint32_t width, std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height,
                unsigned channels);

  // The next source row (width * channels bytes); rows past the last are ignored.
  void add_row(const std::uint8_t* row);
  bool done() const { return next_row_ == height_; }
  std::uint32_t out_width() const { return out_width_; }
  std::uint32_t out_height() const { return out_height_; }
  // The averaged pixels, once every row is in.
  const std::vector<std::uint8_t>& pixels() const { return out_; }

 private:
  void flush_band();

  std::uint32_t width_, height_, out_width_, out_height_;
  unsigned channels_;
  std::vector<std::uint32_t> column_bin_;  // source column -> output column
  std::vector<std::uint64_t> sums_;        // per output column: channel sums of the band
  std::vector<std::uint64_t> counts_;      // per output column: source pixels in the band
  std::vector<std::uint8_t> out_;
  std::uint32_t next_row_ = 0, band_ = 0;
};

// Whether an Exif orientation (1..8) shows the picture on its side.
bool orientation_swaps_sides(int orientation);

// `pixels` (width x height, `channels` bytes each) turned as the Exif
// orientation says; `width`/`height` become the shown size.
std::vector<std::uint8_t> apply_orientation(const std::vector<std::uint8_t>& pixels, std::uint32_t& width,
                                            std::uint32_t& height, unsigned channels, int orientation);

}  // namespace tarnix
