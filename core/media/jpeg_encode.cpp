/*
 * Compresses packed RGB rows into a JPEG in memory. The public function checks that enough pixels
 * were given, then an inner function drives libjpeg. An error there is formatted into a message
 * and jumps back to the inner function, which destroys the compressor and reports false; the
 * caller then gets the message instead of the bytes.
 */
#include "core/media/jpeg_encode.hpp"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>

namespace tarnix {
namespace {

struct EncodeFail {
  // Must stay the first member: libjpeg hands back only a pointer to it, which encode_fail casts
  // to the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void encode_fail(j_common_ptr info) {
  auto* fail = reinterpret_cast<EncodeFail*>(info->err);
  info->err->format_message(info, fail->message);
  std::longjmp(fail->jump, 1);
}

// Trace messages are dropped; a warning refuses the picture like an error.
void encode_message(j_common_ptr info, int level) {
  // libjpeg passes -1 for a warning and 0 or more for trace messages.
  if (level < 0) encode_fail(info);
}

// Kept free of objects with destructors: an error jumps out of libjpeg to here.
bool encode_into(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
                 unsigned char** out, unsigned long* size, EncodeFail& fail) {
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&fail.manager);
  fail.manager.error_exit = encode_fail;
  fail.manager.emit_message = encode_message;
  // Set before jpeg_create_compress, which can itself fail; the zeroed struct can be destroyed
  // even then.
  if (setjmp(fail.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t row_bytes = std::size_t{width} * 3;
  while (info.next_scanline < info.image_height) {
    // libjpeg advances next_scanline with each row written. Its row type is not const, though
    // compressing only reads the pixels.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t{info.next_scanline} * row_bytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_rgb_jpeg(std::span<const std::uint8_t> rgb,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height, int quality) {
  // Widened before multiplying: 40000 x 40000 x 3 is 4,800,000,000, which does not fit in 32 bits.
  if (std::uint64_t{width} * height * 3 > rgb.size())
    return std::unexpected(std::string("fewer pixels than the picture's size"));
  EncodeFail fail{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = encode_into(rgb.data(), width, height, quality, &out, &size, fail);
  std::vector<std::uint8_t> bytes;
  if (ok && out != nullptr) bytes.assign(out, out + size);
  std::free(out);
  if (!ok) return std::unexpected(std::string(fail.message));
  return bytes;
}

}  // namespace tarnix
