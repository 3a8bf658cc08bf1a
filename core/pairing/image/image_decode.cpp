/*
 * Tells the format of an image from its leading bytes and hands it to one decoder, which returns
 * grey samples or a reason as text. Each decoder passes the picture's size through
 * check_image_size before it allocates the grey buffer. The libraries report failure in different
 * ways, by status, by error code or, for JPEG, by a callback that must not return, and the
 * decoders turn all of these into std::expected. GIF and WebP stop after the first frame.
 */
#include "core/pairing/image/image_decode.hpp"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstring>
#include <memory>

#include "core/pairing/image/bmp_decode.hpp"

namespace tarnix {
namespace {

using Result = std::expected<GreyImage, std::string>;

// The length is compared first so that memcmp stays inside a short file. A literal passed as magic
// is measured up to its first zero byte, so a signature that contains one would be cut short.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// ---- PNG (libpng's simplified reader converts to grey itself) ----

Result decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string reason = image.message;
    png_image_free(&image);
    return std::unexpected(reason);
  }
  // After a successful begin the png_image owns reading state, so an early return has to free it.
  // png_image_finish_read releases it by itself on the normal path.
  if (auto size = check_image_size(image.width, image.height); !size) {
    png_image_free(&image);
    return std::unexpected(size.error());
  }
  // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it. Grey takes one byte per pixel.
  image.format = PNG_FORMAT_GRAY;
  GreyImage grey;
  grey.width = image.width;
  grey.height = image.height;
  grey.pixels.resize(PNG_IMAGE_SIZE(image));
  // A white background for transparent pixels.
  png_color white{255, 255, 255};
  // A row stride of 0 means rows without padding, as GreyImage needs.
  if (!png_image_finish_read(&image, &white, grey.pixels.data(), 0, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return std::unexpected(reason);
  }
  return grey;
}

// ---- JPEG ----

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to it, and jpeg_fail casts that to
  // the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Stands in for libjpeg's default error exit, which ends the process. libjpeg expects this
// callback not to return, so it saves the text and jumps back to the setjmp in decode_jpeg_into.
void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->message);
  std::longjmp(error->jump, 1);
}

// Drops warnings and trace messages, which libjpeg would otherwise handle itself by printing to
// stderr. Decoding goes on after a warning.
void jpeg_quiet(j_common_ptr, int) {}

// Kept free of objects with destructors: longjmp skips them.
bool decode_jpeg_into(std::span<const std::uint8_t> bytes, GreyImage& grey, JpegError& error,
                      bool& too_large) {
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_quiet;
  // The first pass returns 0 and goes on; a later libjpeg error arrives here again with 1. It has
  // to be set before jpeg_create_decompress, the first call that can raise an error.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (!check_image_size(info.image_width, info.image_height)) {
    // Only a flag is passed out; the caller produces the message, so no string is held here across
    // a libjpeg call.
    too_large = true;
    jpeg_destroy_decompress(&info);
    return false;
  }
  // The colour space is chosen between reading the header, which sets defaults, and starting,
  // which fixes the output size used below.
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  grey.width = info.output_width;
  grey.height = info.output_height;
  grey.pixels.resize(std::size_t{grey.width} * grey.height);
  // jpeg_read_scanlines advances output_scanline, which both places the next row and ends the
  // loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = grey.pixels.data() + std::size_t{info.output_scanline} * grey.width;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

Result decode_jpeg(std::span<const std::uint8_t> bytes) {
  GreyImage grey;
  JpegError error{};
  bool too_large = false;
  if (!decode_jpeg_into(bytes, grey, error, too_large)) {
    // Gets the shared message by making the check fail on purpose: 40,000,001 by 1 is one pixel
    // over the cap.
    if (too_large) return std::unexpected(check_image_size(kMaxImagePixels + 1, 1).error());
    return std::unexpected(std::string(error.message));
  }
  return grey;
}

// ---- GIF (first frame, drawn on the logical screen) ----

struct GifSource {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

// The read callback of giflib. It copies at most what is left, so offset never passes the end and
// the subtraction cannot wrap. At the end of the bytes it returns a short count, which giflib
// takes as a failed read.
int gif_read(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(length), source->bytes.size() - source->offset);
  std::memcpy(out, source->bytes.data() + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

std::string gif_reason(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "GIF decoding failed";
}

// Walks the records in file order. Extensions ahead of the first image may set the transparent
// index; the first image is drawn and returned, and a terminator met before it is an error.
Result decode_gif(std::span<const std::uint8_t> bytes) {
  GifSource source{bytes};
  int code = 0;
  // The deleter closes the GIF on each of the many return paths.
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&source, gif_read, &code),
                                                           [](GifFileType* g) {
                                                             int ignored = 0;
                                                             DGifCloseFile(g, &ignored);
                                                           });
  if (!gif) return std::unexpected(gif_reason(code));
  // Negative sizes become 0, which the check refuses, and do not wrap to huge unsigned values.
  if (auto size = check_image_size(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)),
                                   static_cast<std::uint32_t>(std::max(gif->SHeight, 0)));
      !size) {
    return std::unexpected(size.error());
  }
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return std::unexpected("invalid GIF screen size");
  GreyImage grey;
  grey.width = static_cast<std::uint32_t>(gif->SWidth);
  grey.height = static_cast<std::uint32_t>(gif->SHeight);
  // The screen starts white, so the area around a smaller frame and its transparent pixels stay
  // white.
  grey.pixels.assign(std::size_t{grey.width} * grey.height, 255);
  int transparent = -1;
  for (;;) {
    GifRecordType record{};
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::unexpected(gif_reason(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return std::unexpected("GIF without an image");
    if (record == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR)
        return std::unexpected(gif_reason(gif->Error));
      if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control{};
        // block[0] is the length and the data follows it. A control block without transparency
        // gives -1, which clears an earlier index.
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
          transparent = control.TransparentColor;
      }
      // The remaining sub-blocks must be consumed, or the next record type would be read from the
      // middle of the extension.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
          return std::unexpected(gif_reason(gif->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_reason(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // A colour map of the frame's own takes precedence over the one of the screen.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return std::unexpected("GIF without a colour map");
    // The drawing loop below has no bounds checks and depends on the frame lying wholly inside the
    // screen. The sums are 64 bits wide so they cannot overflow.
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 ||
        static_cast<std::int64_t>(desc.Left) + desc.Width > gif->SWidth ||
        static_cast<std::int64_t>(desc.Top) + desc.Height > gif->SHeight) {
      return std::unexpected("GIF frame outside the screen");
    }
    // Indices past the end of the colour map find 0, black, since a line byte can hold up to 255.
    std::array<std::uint8_t, 256> palette{};
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
      const GifColorType& c = map->Colors[i];
      palette[static_cast<std::size_t>(i)] = luma(c.Red, c.Green, c.Blue);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Interlaced frames come in four passes of rows.
    constexpr int kPassStart[] = {0, 4, 2, 1};
    constexpr int kPassStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      // With 10 rows, the passes fill rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
      // giflib delivers lines in that stored order.
      const int start = desc.Interlace ? kPassStart[pass] : 0;
      const int step = desc.Interlace ? kPassStep[pass] : 1;
      for (int row = start; row < desc.Height; row += step) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR)
          return std::unexpected(gif_reason(gif->Error));
        std::uint8_t* out =
            grey.pixels.data() + std::size_t(desc.Top + row) * grey.width + std::size_t(desc.Left);
        for (int x = 0; x < desc.Width; ++x) {
          // With transparent at -1 no pixel matches, as line values are unsigned.
          if (line[static_cast<std::size_t>(x)] == transparent) continue;
          out[x] = palette[line[static_cast<std::size_t>(x)]];
        }
      }
    }
    return grey;
  }
}

// ---- WebP (still or animated: the first frame) ----

Result decode_webp(std::span<const std::uint8_t> bytes) {
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected("WebP decoder version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The canvas size is checked from the headers before the decoder allocates it.
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected("invalid WebP data");
  }
  if (auto size = check_image_size(static_cast<std::uint32_t>(std::max(features.width, 0)),
                                   static_cast<std::uint32_t>(std::max(features.height, 0)));
      !size) {
    return std::unexpected(size.error());
  }
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                       WebPAnimDecoderDelete);
  if (!decoder) return std::unexpected("invalid WebP data");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return std::unexpected("invalid WebP data");
  // Checked again because these are the dimensions that size the grey buffer.
  if (auto size = check_image_size(info.canvas_width, info.canvas_height); !size) {
    return std::unexpected(size.error());
  }
  std::uint8_t* rgba = nullptr;
  int timestamp = 0;
  // The RGBA canvas belongs to the decoder, so it is converted while the decoder is still alive.
  if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) return std::unexpected("invalid WebP frame");
  GreyImage grey;
  grey.width = info.canvas_width;
  grey.height = info.canvas_height;
  grey.pixels.resize(std::size_t{grey.width} * grey.height);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    // The fourth byte, alpha, plays no part in the grey value.
    grey.pixels[i] = luma(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);
  }
  return grey;
}

}  // namespace

std::expected<void, std::string> check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return std::unexpected("the image has no pixels");
  // Each side is compared before the product, so the multiplication cannot overflow. 8000 by 5000
  // is exactly the cap and passes.
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    return std::unexpected("the image is larger than 40 megapixels");
  }
  return {};
}

std::expected<GreyImage, std::string> decode_grey_image(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxImageFileBytes) return std::unexpected(std::string(kImageFileTooLarge));
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return decode_png(bytes);
  if (starts_with(bytes, "\xFF\xD8\xFF")) return decode_jpeg(bytes);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif(bytes);
  // RIFF is a container shared with other formats, so the tag after its four-byte length, at
  // offset 8, has to match too.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return decode_webp(bytes);
  if (starts_with(bytes, "BM")) return decode_bmp_grey(bytes);
  return std::unexpected("The image format could not be determined");
}

}  // namespace tarnix
