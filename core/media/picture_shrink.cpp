/*
 * Averages a picture down to a smaller size while its rows arrive, and turns finished pixels to
 * their Exif orientation. Each source column has a fixed output column and each source row falls
 * in a band that becomes one output row. add_row gathers a band in shared sums, and flush_band
 * writes their averages and clears them, so rows must come in order from the top, and the output
 * is complete only after the last one.
 */
#include "core/media/picture_shrink.hpp"

#include <cstddef>

namespace tarnix {

PictureShrink::PictureShrink(std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                             std::uint32_t out_height, unsigned channels)
    : width_(width),
      height_(height),
      out_width_(out_width),
      out_height_(out_height),
      channels_(channels),
      column_bin_(width),
      sums_(std::size_t{out_width} * channels),
      counts_(out_width),
      out_(std::size_t{out_width} * out_height * channels) {
  // Ten columns shrunk to four get the bins 0 0 0 1 1 2 2 2 3 3. The product is taken in 64 bits
  // so that wide pictures do not overflow it.
  for (std::uint32_t x = 0; x < width; ++x)
    column_bin_[x] = static_cast<std::uint32_t>(std::uint64_t{x} * out_width / width);
}

namespace {

// The colour channels come first; with 4 channels the fourth is alpha, and the
// colour is weighted by it, so transparent pixels lend no colour. The channel
// count is a template argument so that each loop is unrolled for it.
template <unsigned Channels>
void add_to_band(const std::uint8_t* row, std::uint32_t width, const std::uint32_t* column_bin,
                 std::uint64_t* sums, std::uint64_t* counts) {
  static_assert(Channels == 3 || Channels == 4);
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = row + std::size_t{x} * Channels;
    std::uint64_t* sum = &sums[std::size_t{column_bin[x]} * Channels];
    // A fully transparent pixel adds nothing to the colour sums but still counts in `counts`,
    // which lowers the averaged alpha.
    const std::uint64_t weight = Channels == 4 ? p[3] : 1;
    for (unsigned c = 0; c < 3; ++c) sum[c] += p[c] * weight;
    if constexpr (Channels == 4) sum[3] += weight;
    ++counts[column_bin[x]];
  }
}

// Writes the band's averages to `out` and clears the sums for the next band.
template <unsigned Channels>
void average_band(std::uint8_t* out, std::uint32_t out_width, std::uint64_t* sums, std::uint64_t* counts) {
  for (std::uint32_t x = 0; x < out_width; ++x) {
    std::uint64_t* sum = &sums[std::size_t{x} * Channels];
    // A column is empty only when the output is wider than the input; 1 then avoids dividing by
    // zero.
    const std::uint64_t n = counts[x] == 0 ? 1 : counts[x];
    std::uint8_t* o = out + std::size_t{x} * Channels;
    // Colour is divided by the summed alpha, alpha by the pixel count, both rounded to nearest.
    // Red 200 at alpha 255 beside a transparent pixel gives 51000 / 255, so red stays 200 and
    // alpha becomes 128. A wholly transparent bin gets colour 0.
    const std::uint64_t weight = Channels == 4 ? sum[3] : n;
    for (unsigned c = 0; c < 3; ++c)
      o[c] = weight ? static_cast<std::uint8_t>((sum[c] + weight / 2) / weight) : 0;
    if constexpr (Channels == 4) o[3] = static_cast<std::uint8_t>((weight + n / 2) / n);
    for (unsigned c = 0; c < Channels; ++c) sum[c] = 0;
    counts[x] = 0;
  }
}

}  // namespace

void PictureShrink::add_row(const std::uint8_t* row) {
  // Rows beyond the stated height are ignored; they would index past the output.
  if (next_row_ >= height_) return;
  const auto band = static_cast<std::uint32_t>(std::uint64_t{next_row_} * out_height_ / height_);
  // The finished band must be written before this row is added, since both use the same sums.
  if (band != band_) flush_band();
  band_ = band;
  if (channels_ == 4)
    add_to_band<4>(row, width_, column_bin_.data(), sums_.data(), counts_.data());
  else
    add_to_band<3>(row, width_, column_bin_.data(), sums_.data(), counts_.data());
  // No later row will start a new band, so the last one is flushed here.
  if (++next_row_ == height_) flush_band();
}

void PictureShrink::flush_band() {
  std::uint8_t* out = &out_[std::size_t{band_} * out_width_ * channels_];
  if (channels_ == 4)
    average_band<4>(out, out_width_, sums_.data(), counts_.data());
  else
    average_band<3>(out, out_width_, sums_.data(), counts_.data());
}

bool orientation_swaps_sides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

std::vector<std::uint8_t> apply_orientation(const std::vector<std::uint8_t>& pixels, std::uint32_t& width,
                                            std::uint32_t& height, unsigned channels, int orientation) {
  // 1 and unknown values need no turn, so the pixels are copied and the sides stay unchanged.
  if (orientation < 2 || orientation > 8) return pixels;
  const std::uint32_t w = width, h = height;
  const bool swap = orientation_swaps_sides(orientation);
  const std::uint32_t shown_w = swap ? h : w, shown_h = swap ? w : h;
  std::vector<std::uint8_t> out(pixels.size());
  for (std::uint32_t dy = 0; dy < shown_h; ++dy) {
    for (std::uint32_t dx = 0; dx < shown_w; ++dx) {
      // Works backwards, finding for each shown pixel the stored one it comes from. With
      // orientation 6 and a stored 4 x 3 picture, the shown top-left pixel comes from column 0,
      // row 2, the stored bottom-left: a quarter turn clockwise.
      std::uint32_t sx = dx, sy = dy;
      switch (orientation) {
        case 2:
          sx = w - 1 - dx;
          break;
        case 3:
          sx = w - 1 - dx;
          sy = h - 1 - dy;
          break;
        case 4:
          sy = h - 1 - dy;
          break;
        case 5:
          sx = dy;
          sy = dx;
          break;
        case 6:
          sx = dy;
          sy = h - 1 - dx;
          break;
        case 7:
          sx = w - 1 - dy;
          sy = h - 1 - dx;
          break;
        case 8:
          sx = w - 1 - dy;
          sy = dx;
          break;
      }
      const std::uint8_t* from = &pixels[(std::size_t{sy} * w + sx) * channels];
      std::uint8_t* to = &out[(std::size_t{dy} * shown_w + dx) * channels];
      for (unsigned c = 0; c < channels; ++c) to[c] = from[c];
    }
  }
  // The caller gets the shown sides back through its own variables.
  width = shown_w;
  height = shown_h;
  return out;
}

}  // namespace tarnix
