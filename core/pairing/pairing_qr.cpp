/*
 * Draws a text as a QR symbol into a grey PNG, and searches an image for QR texts. Drawing goes
 * from the encoder's module matrix to a white pixel buffer with the dark modules filled in, then
 * row by row through libpng, whose callbacks share one PngWriter for output bytes, error message
 * and jump target. Reading goes from file bytes to a grey image to a list of trimmed texts, from
 * which one with a pairing prefix is preferred. An image without a QR text is a success holding no
 * value, not an error.
 */
#include "core/pairing/pairing_qr.hpp"

#include <png.h>
#include <qrencode.h>

// The library returns decoded texts as UTF-8 only with this switch.
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "core/pairing/image/image_decode.hpp"
#include "core/pairing/pairing_text.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

constexpr std::uint32_t kQuietZone = 4;
// Bounds the pixel buffer (64 MiB); the callers draw at most 8 pixels per module.
constexpr std::uint64_t kMaxSide = 8192;

// Reaches the callbacks as both the io pointer and the error pointer. `jump` may be used only
// while write_grey_png, which sets it, is still running.
struct PngWriter {
  std::vector<std::uint8_t> out;
  std::jmp_buf jump;
  char message[256] = {};
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  writer->out.insert(writer->out.end(), data, data + length);
}

void png_flush_nothing(png_structp) {}

// libpng requires that an error handler does not return, so the message is copied out first and
// control then jumps back into write_grey_png.
void png_fail(png_structp png, png_const_charp message) {
  auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
  std::snprintf(writer->message, sizeof writer->message, "%s",
                message != nullptr ? message : "unknown error");
  std::longjmp(writer->jump, 1);
}

void png_warn_nothing(png_structp, png_const_charp) {}

// Kept free of objects with destructors: longjmp skips them.
bool write_grey_png(PngWriter& writer, const std::uint8_t* pixels, std::uint32_t side) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, png_fail, png_warn_nothing);
  if (png == nullptr) {
    std::snprintf(writer.message, sizeof writer.message, "%s", "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp gives 0 when first called and 1 when png_fail jumps back, so a later libpng error also
  // lands in this branch and frees both structs.
  if (info == nullptr || setjmp(writer.jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &writer, png_write_bytes, png_flush_nothing);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < side; ++y) {
    png_write_row(png, pixels + std::size_t{y} * side);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::string qr_reason(int error_number) {
  if (error_number == ERANGE) return "data too long";
  if (error_number == ENOMEM) return "out of memory";
  return std::strerror(error_number);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CoreError> render_pairing_qr_png(std::string_view text,
                                                                          std::uint32_t scale) {
  if (scale == 0) scale = 1;
  // A plain pairing text carries secrets: the NUL-terminated copy the encoder
  // needs is zeroed on release.
  const SecureString content(text);
  // Cleared so that a failure does not report a leftover value; if it is still 0 after a failure,
  // EINVAL is reported.
  errno = 0;
  // Case-sensitive mode-8 hint: the encoder splits the text into numeric,
  // alphanumeric and byte segments for the shortest bit stream. A text with a
  // NUL byte can only go as one byte segment.
  QRcode* raw =
      content.view().find('\0') == std::string_view::npos
          ? QRcode_encodeString(content.data(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
          : QRcode_encodeData(static_cast<int>(content.size()),
                              reinterpret_cast<const unsigned char*>(content.data()), 0, QR_ECLEVEL_M);
  if (raw == nullptr) {
    return std::unexpected(CoreError::other("QR encoding failed: " + qr_reason(errno == 0 ? EINVAL : errno)));
  }
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(raw, QRcode_free);
  const std::uint64_t modules = static_cast<std::uint64_t>(code->width);
  // Worked out in 64 bits so that a huge scale exceeds the cap instead of wrapping. 25 modules at
  // scale 8 give (25 + 8) * 8 = 264 pixels.
  const std::uint64_t side64 = (modules + 2 * kQuietZone) * scale;
  if (side64 > kMaxSide) return std::unexpected(CoreError::other("Failed to construct QR image buffer"));
  const auto side = static_cast<std::uint32_t>(side64);
  // Starts all white, so the quiet zone and the light modules need no drawing.
  std::vector<std::uint8_t> pixels(std::size_t{side} * side, 255);
  for (std::uint64_t r = 0; r < modules; ++r) {
    for (std::uint64_t c = 0; c < modules; ++c) {
      // libqrencode keeps the colour in the lowest bit (1 is dark); the other bits tell the
      // module's role.
      if ((code->data[r * modules + c] & 1u) == 0) continue;
      for (std::uint32_t dy = 0; dy < scale; ++dy) {
        const std::size_t y = (r + kQuietZone) * scale + dy;
        std::memset(pixels.data() + y * side + (c + kQuietZone) * scale, 0, scale);
      }
    }
  }
  PngWriter writer;
  if (!write_grey_png(writer, pixels.data(), side)) {
    return std::unexpected(CoreError::other(std::string("Failed to write QR PNG: ") + writer.message));
  }
  return std::move(writer.out);
}

std::optional<std::string> find_pairing_text_in_image(const GreyImage& image) {
  // The detector gets only a pointer and the two sides, so a buffer shorter than width * height
  // would be read past its end.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < std::size_t{image.width} * image.height) {
    return std::nullopt;
  }
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  hints.setCharacterSet("UTF-8");
  const ZXing::ImageView view(image.pixels.data(), static_cast<int>(image.width),
                              static_cast<int>(image.height), ZXing::ImageFormat::Lum);
  std::vector<std::string> texts;
  try {
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
      if (!result.isValid()) continue;
      const std::string text = result.text();
      const std::string_view trimmed = unicode::trim_white_space(text);
      if (!trimmed.empty()) texts.emplace_back(trimmed);
    }
  } catch (const std::exception&) {
    // The detector throws only on exhausted memory; what it found so far counts.
  }
  // Needs the whole list first: with a web link found before a pairing text, the pairing text is
  // still the one returned. Only the beginning is tested, so the result can still fail to parse.
  for (const std::string& text : texts) {
    if (is_pairing_payload(text)) return text;
  }
  if (texts.empty()) return std::nullopt;
  return texts.front();
}

std::expected<std::optional<std::string>, CoreError> decode_pairing_qr_image(
    std::span<const std::uint8_t> file_bytes) {
  auto image = decode_grey_image(file_bytes);
  if (!image) return std::unexpected(CoreError::other("Could not decode image: " + image.error()));
  return find_pairing_text_in_image(*image);
}

}  // namespace tarnix
