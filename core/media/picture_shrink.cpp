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
  for (std::uint32_t x = 0; x < width; ++x)
    column_bin_[x] = static_cast<std::uint32_t>(std::uint64_t{x} * out_width / width);
}

void PictureShrink::add_row(const std::uint8_t* row) {
  if (next_row_ >= height_) return;
  const auto band = static_cast<std::uint32_t>(std::uint64_t{next_row_} * out_height_ / height_);
  if (band != band_) flush_band();
  band_ = band;
  for (std::uint32_t x = 0; x < width_; ++x) {
    const std::uint8_t* p = row + std::size_t{x} * channels_;
    std::uint64_t* sum = &sums_[std::size_t{column_bin_[x]} * channels_];
    if (channels_ == 4) {
      // Colour weighted by alpha, so transparent pixels lend no colour.
      const std::uint64_t a = p[3];
      sum[0] += p[0] * a;
      sum[1] += p[1] * a;
      sum[2] += p[2] * a;
      sum[3] += a;
    } else {
      for (unsigned c = 0; c < channels_; ++c) sum[c] += p[c];
    }
    ++counts_[column_bin_[x]];
  }
  if (++next_row_ == height_) flush_band();
}

void PictureShrink::flush_band() {
  std::uint8_t* out = &out_[std::size_t{band_} * out_width_ * channels_];
  for (std::uint32_t x = 0; x < out_width_; ++x) {
    std::uint64_t* sum = &sums_[std::size_t{x} * channels_];
    const std::uint64_t n = counts_[x] == 0 ? 1 : counts_[x];
    std::uint8_t* o = out + std::size_t{x} * channels_;
    if (channels_ == 4) {
      const std::uint64_t alpha = sum[3];
      for (unsigned c = 0; c < 3; ++c)
        o[c] = alpha ? static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha) : 0;
      o[3] = static_cast<std::uint8_t>((alpha + n / 2) / n);
    } else {
      for (unsigned c = 0; c < channels_; ++c) o[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
    for (unsigned c = 0; c < channels_; ++c) sum[c] = 0;
    counts_[x] = 0;
  }
}

bool orientation_swaps_sides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

std::vector<std::uint8_t> apply_orientation(const std::vector<std::uint8_t>& pixels, std::uint32_t& width,
                                            std::uint32_t& height, unsigned channels, int orientation) {
  if (orientation < 2 || orientation > 8) return pixels;
  const std::uint32_t w = width, h = height;
  const bool swap = orientation_swaps_sides(orientation);
  const std::uint32_t shown_w = swap ? h : w, shown_h = swap ? w : h;
  std::vector<std::uint8_t> out(pixels.size());
  for (std::uint32_t dy = 0; dy < shown_h; ++dy) {
    for (std::uint32_t dx = 0; dx < shown_w; ++dx) {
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
  width = shown_w;
  height = shown_h;
  return out;
}

}  // namespace tarnix
