/*
 * Turns the bytes of a large picture into a small JPEG or PNG, or gives the reason it did not.
 * make_picture_copy chooses the path by the leading bytes. On each path a decoder checks the
 * header's size, feeds rows one by one to a PictureShrink and leaves its outcome in a Decoded,
 * from which the caller encodes the copy. Both libraries' errors leave the decoder by longjmp,
 * which runs no destructors, so buffers belong to the caller's Decoded and the decoders keep only
 * plain locals.
 */
#include "core/media/picture_copy.hpp"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string_view>

#include "core/media/jpeg_encode.hpp"
#include "core/media/picture_shrink.hpp"

namespace tarnix {
namespace {

using CopyResult = std::expected<std::optional<PictureCopy>, std::string>;

// On libjpeg's scale of 0 to 100.
constexpr int kCopyJpegQuality = 90;

// The copy's size as shown, when the picture is larger than the bounds.
struct CopySize {
  // When set, no copy is needed and the sides below stay 0.
  bool fits = false;
  std::uint32_t width = 0, height = 0;
};

// The smaller ratio decides, so both sides stay within the bounds. For 4000 x 3000 in 1280 x 360
// the ratios are 0.32 and 0.12, giving 480 x 360. A very flat picture keeps at least one pixel:
// 40000 x 10 scales by 0.032, and its height of 0.32 becomes 1. Neither side may be 0, which
// too_large rules out beforehand.
CopySize copy_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                   std::uint32_t max_height) {
  const double scale =
      std::min(static_cast<double>(max_height) / height, static_cast<double>(max_width) / width);
  if (scale >= 1) return {true};
  auto side = [scale](std::uint32_t n) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * scale)));
  };
  return {false, side(width), side(height)};
}

// An empty picture is refused here too, which keeps copy_size from dividing by zero. Both limits
// matter: 40000 x 40000 passes the side limit but has 1.6 billion pixels, while 12000 x 10000 is
// exactly at the pixel limit and passes.
bool too_large(std::uint64_t width, std::uint64_t height) {
  return width == 0 || height == 0 || width > kPictureCopyMaxSide || height > kPictureCopyMaxSide ||
         width * height > kPictureCopyMaxPixels;
}

// What a decoder leaves for the caller: the averaged pixels, or that the
// picture fits, or why there is no copy. Objects with destructors live here,
// outside the functions a decoder's error may jump through.
struct Decoded {
  // Filled only once the header has been accepted and the picture is known to need shrinking.
  std::optional<PictureShrink> shrink;
  std::vector<std::uint8_t> row;
  // As in Exif; a PNG leaves it at 1, which means no turn.
  int orientation = 1;
  bool fits = false;
  // Set only from string literals, so the view stays valid. When it is empty after a failure, the
  // reason is in `message`.
  std::string_view refused;
  // libjpeg's format_message may write up to JMSG_LENGTH_MAX bytes here.
  char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200] = {};
};

// ---- JPEG ----

struct JpegFail {
  // Must stay the first member: jpeg_fail casts libjpeg's pointer to the manager back to the whole
  // JpegFail.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  Decoded* decoded;
};

// libjpeg requires that error_exit does not return, and its default one ends the process. The text
// is formatted before the jump because decode_jpeg destroys `info` on arrival.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* fail = reinterpret_cast<JpegFail*>(info->err);
  info->err->format_message(info, fail->decoded->message);
  std::longjmp(fail->jump, 1);
}

// A warning (corrupt data, a file that ends early) refuses the copy too:
// libjpeg would fill what is missing with grey.
void jpeg_warning(j_common_ptr info, int level) {
  // libjpeg gives warnings the level -1; levels from 0 up are trace messages and are ignored.
  if (level < 0) jpeg_fail(info);
}

// The bytes 01 12 read as 0x0112 in big-endian order and as 0x1201 in little-endian order.
std::uint32_t read_u16(const std::uint8_t* p, bool little) {
  return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
}
std::uint32_t read_u32(const std::uint8_t* p, bool little) {
  return little ? read_u16(p, true) | read_u16(p + 2, true) << 16
                : read_u16(p, false) << 16 | read_u16(p + 2, false);
}

// The Exif orientation (1..8) of the first IFD; 1 when there is none.
int exif_orientation(jpeg_saved_marker_ptr marker) {
  for (; marker != nullptr; marker = marker->next) {
    // The 14 bytes are the 6-byte Exif prefix and the 8-byte TIFF header, so the header reads
    // below stay inside the marker. Other APP1 data, such as XMP, is passed over.
    if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 14) continue;
    if (std::memcmp(marker->data, "Exif\0\0", 6) != 0) continue;
    const std::uint8_t* tiff = marker->data + 6;
    const std::size_t length = marker->data_length - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    // Offsets count from the TIFF header, not from the marker. The offset comes from the file, so
    // it is compared before it is subtracted and the unsigned difference cannot wrap.
    const std::size_t ifd = read_u32(tiff + 4, little);
    if (ifd > length || length - ifd < 2) return 1;
    const std::size_t entries = read_u16(tiff + ifd, little);
    for (std::size_t i = 0; i < entries; ++i) {
      // Entries of 12 bytes follow the 2-byte count, with the tag at 0, the type at 2 and the
      // value at 8. With the IFD at 8, the second entry starts at 22.
      const std::size_t at = ifd + 2 + 12 * i;
      if (at > length || length - at < 12) return 1;
      if (read_u16(tiff + at, little) != 0x0112) continue;
      if (read_u16(tiff + at + 2, little) != 3) return 1;  // a SHORT
      const auto value = static_cast<int>(read_u16(tiff + at + 8, little));
      return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
  }
  return 1;
}

// Kept free of objects with destructors: an error jumps out of libjpeg to here.
bool decode_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t max_width, std::uint32_t max_height,
                 Decoded& decoded, JpegFail& fail) {
  jpeg_decompress_struct info{};
  // The handlers must be in place before jpeg_create_decompress, which can already report an
  // error.
  info.err = jpeg_std_error(&fail.manager);
  fail.manager.error_exit = jpeg_fail;
  fail.manager.emit_message = jpeg_warning;
  fail.decoded = &decoded;
  // Zero on the direct call. A jump from jpeg_fail comes back here with 1, and `decoded.message`
  // is already filled.
  if (setjmp(fail.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Must precede jpeg_read_header; otherwise the Exif marker is skipped and marker_list lacks it.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  const std::uint32_t width = info.image_width, height = info.image_height;
  if (too_large(width, height)) {
    decoded.refused = "the picture is too large";
    jpeg_destroy_decompress(&info);
    return false;
  }
  decoded.orientation = exif_orientation(info.marker_list);
  // The bounds apply to the picture as shown, but rows arrive as stored. A stored 4000 x 3000 with
  // orientation 6 is shown as 3000 x 4000, so its copy is 270 x 360 and the shrink works towards
  // 360 x 270.
  const bool swap = orientation_swaps_sides(decoded.orientation);
  const CopySize shown = copy_size(swap ? height : width, swap ? width : height, max_width, max_height);
  if (shown.fits) {
    decoded.fits = true;
    jpeg_destroy_decompress(&info);
    return true;
  }
  const std::uint32_t out_width = swap ? shown.height : shown.width;
  const std::uint32_t out_height = swap ? shown.width : shown.height;
  // The smallest DCT scale (n/8) that still leaves twice the copy's size to
  // average from: most of the decoding is skipped, and the copy stays sharp.
  unsigned scale = 8;
  // For 4000 x 3000 shrunk to 480 x 360, n = 1 gives 500 x 375, below the 960 x 720 wanted, and n
  // = 2 gives 1000 x 750 and is taken. Where twice the copy exceeds the original, the original
  // side is the target.
  for (unsigned n = 1; n < 8; ++n) {
    const std::uint64_t w = (std::uint64_t{width} * n + 7) / 8, h = (std::uint64_t{height} * n + 7) / 8;
    if (w >= std::min<std::uint64_t>(width, 2ull * out_width) &&
        h >= std::min<std::uint64_t>(height, 2ull * out_height)) {
      scale = n;
      break;
    }
  }
  info.scale_num = scale;
  info.scale_denom = 8;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const std::uint32_t decoded_width = info.output_width, decoded_height = info.output_height;
  if (info.output_components != 3 || decoded_width == 0 || decoded_height == 0) {
    decoded.refused = "the picture's colours are not read as RGB";
    jpeg_destroy_decompress(&info);
    return false;
  }
  decoded.shrink.emplace(decoded_width, decoded_height, std::min(out_width, decoded_width),
                         std::min(out_height, decoded_height), 3);
  decoded.row.resize(std::size_t{decoded_width} * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = decoded.row.data();
    if (jpeg_read_scanlines(&info, &row, 1) != 1) {
      decoded.refused = "the picture ends early";
      jpeg_destroy_decompress(&info);
      return false;
    }
    decoded.shrink->add_row(decoded.row.data());
  }
  // This reads on to the end of the image, so a warning raised here still jumps out and refuses
  // the copy.
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

CopyResult jpeg_copy(std::span<const std::uint8_t> bytes, std::uint32_t max_width, std::uint32_t max_height) {
  Decoded decoded;
  JpegFail fail{};
  if (!decode_jpeg(bytes, max_width, max_height, decoded, fail)) {
    return std::unexpected(decoded.refused.empty() ? std::string(decoded.message)
                                                   : std::string(decoded.refused));
  }
  if (decoded.fits) return std::nullopt;
  std::uint32_t width = decoded.shrink->out_width(), height = decoded.shrink->out_height();
  // Turning the small pixels is cheaper than turning the original. The call also updates `width`
  // and `height` to the shown sides, which the encoder and the result then use.
  const auto rgb = apply_orientation(decoded.shrink->pixels(), width, height, 3, decoded.orientation);
  auto encoded = encode_rgb_jpeg(rgb, width, height, kCopyJpegQuality);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return PictureCopy{"image/jpeg", std::move(*encoded), width, height};
}

// ---- PNG ----

struct PngFail {
  std::jmp_buf jump;
  Decoded* decoded;
};

struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* fail = static_cast<PngFail*>(png_get_error_ptr(png));
  std::snprintf(fail->decoded->message, sizeof fail->decoded->message, "%s", message ? message : "PNG error");
  std::longjmp(fail->jump, 1);
}

// Replaces libpng's default warning handler, which prints to stderr.
void png_quiet(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, std::size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // `at` never passes the end, so the subtraction cannot wrap. png_error does not return, so the
  // copy below runs only with enough bytes left.
  if (length > source->bytes.size() - source->at) png_error(png, "the picture ends early");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

// Kept free of objects with destructors: an error jumps out of libpng to here.
bool decode_png(PngSource& source, std::uint32_t max_width, std::uint32_t max_height, Decoded& decoded,
                PngFail& fail) {
  fail.decoded = &decoded;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &fail, png_fail, png_quiet);
  if (png == nullptr) {
    decoded.refused = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    decoded.refused = "out of memory";
    return false;
  }
  if (setjmp(fail.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, png_read_bytes);
  // libpng checks these side limits itself while reading the header; too_large then adds the limit
  // on pixels.
  png_set_user_limits(png, kPictureCopyMaxSide, kPictureCopyMaxSide);
  png_read_info(png, info);
  const std::uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (too_large(width, height)) {
    decoded.refused = "the picture is too large";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const CopySize shown = copy_size(width, height, max_width, max_height);
  if (shown.fits) {
    decoded.fits = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    // Its rows come in passes: read only as a whole picture.
    decoded.refused = "the picture is interlaced";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Together these bring every PNG colour type and depth to 8-bit RGBA: palettes, low-depth greys
  // and tRNS transparency are expanded, 16-bit samples cut to 8, grey spread over three channels,
  // and opaque alpha added where there is none.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  // png_read_row writes this many bytes into `decoded.row`, which is sized for exactly four per
  // pixel.
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
    decoded.refused = "the picture's pixels are not read as RGBA";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  decoded.shrink.emplace(width, height, shown.width, shown.height, 4);
  decoded.row.resize(std::size_t{width} * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_read_row(png, decoded.row.data(), nullptr);
    decoded.shrink->add_row(decoded.row.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const std::vector<std::uint8_t>& rgba,
                                                                 std::uint32_t width, std::uint32_t height) {
  // Written without alpha when every pixel is opaque.
  bool opaque = true;
  // Visits the alpha bytes at 3, 7, 11 and so on, stopping at the first that is not opaque.
  for (std::size_t i = 3; i < rgba.size() && opaque; i += 4) opaque = rgba[i] == 0xFF;
  std::vector<std::uint8_t> pixels;
  if (opaque) {
    pixels.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < rgba.size(); i += 4) pixels.insert(pixels.end(), &rgba[i], &rgba[i] + 3);
  }
  const std::vector<std::uint8_t>& source = opaque ? pixels : rgba;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer this call only works out the size; the second call writes. A row stride of 0
  // means tightly packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, source.data(), 0, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return std::unexpected(reason);
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, source.data(), 0, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return std::unexpected(reason);
  }
  // The second call sets `size` to the bytes actually written.
  bytes.resize(size);
  return bytes;
}

CopyResult png_copy(std::span<const std::uint8_t> bytes, std::uint32_t max_width, std::uint32_t max_height) {
  Decoded decoded;
  PngFail fail{};
  PngSource source{bytes};
  if (!decode_png(source, max_width, max_height, decoded, fail)) {
    return std::unexpected(decoded.refused.empty() ? std::string(decoded.message)
                                                   : std::string(decoded.refused));
  }
  if (decoded.fits) return std::nullopt;
  const std::uint32_t width = decoded.shrink->out_width(), height = decoded.shrink->out_height();
  auto encoded = encode_png(decoded.shrink->pixels(), width, height);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return PictureCopy{"image/png", std::move(*encoded), width, height};
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  // The length is tested first so that memcmp never reads past a short input.
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

CopyResult make_picture_copy(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                             std::uint32_t max_height) {
  // A zero bound would make the scale 0, and copy_size would still answer with sides of one pixel.
  if (max_width == 0 || max_height == 0) return std::unexpected(std::string("the copy has no size"));
  // Only three bytes are compared because the fourth depends on which marker follows.
  if (starts_with(bytes, "\xFF\xD8\xFF")) return jpeg_copy(bytes, max_width, max_height);
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return png_copy(bytes, max_width, max_height);
  return std::unexpected(std::string("neither a JPEG nor a PNG"));
}

}  // namespace tarnix
