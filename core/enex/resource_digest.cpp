#include "core/enex/resource_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "core/json/base64.hpp"
#include "core/util/fatal.hpp"
#include "core/util/hex.hpp"

namespace tarnix::enex {
namespace {

// Incremental MD5 (attachments are keyed by it), on OpenSSL's EVP interface.
class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) fatal("MD5 is unavailable");
  }
  ~Md5() { EVP_MD_CTX_free(ctx_); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) fatal("MD5 failed");
  }
  std::array<std::uint8_t, 16> finish() {
    std::array<std::uint8_t, 16> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1 || length != digest.size()) fatal("MD5 failed");
    return digest;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

// Decoded piece by piece, so that a large attachment is never held twice;
// pieces of whole 4-character groups decode as the whole would.
std::optional<std::string> base64_md5(std::string& text) {
  std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; });
  // Padding may only end the text; a piece ending in '=' would decode alone.
  if (const std::size_t pad = text.find('='); pad != std::string::npos && pad + 2 < text.size())
    return std::nullopt;
  Md5 md5;
  constexpr std::size_t kPiece = 64 * 1024;  // a multiple of 4
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(kPiece, text.size() - at);
    auto bytes = json::decode_base64_strict(std::string_view(text).substr(at, length));
    if (!bytes) return std::nullopt;
    md5.update(*bytes);
    at += length;
  } while (at < text.size());
  return to_hex(md5.finish());
}

}  // namespace tarnix::enex
