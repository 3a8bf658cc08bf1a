#include "core/vault/seal.hpp"

#include <openssl/evp.h>

#include <array>
#include <climits>
#include <memory>

namespace tarnix {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CoreError crypto_error() { return CoreError(CoreErrorKind::Crypto); }

constexpr std::size_t kChunk = std::size_t{1} << 30;  // EVP lengths are int

// Runs EVP_{En,De}cryptUpdate over `in` in int-sized chunks; `out` may be null for AAD.
template <class Update>
bool update_chunked(EVP_CIPHER_CTX* ctx, Update update, std::uint8_t* out, std::span<const std::uint8_t> in) {
  while (!in.empty()) {
    const std::size_t n = in.size() < kChunk ? in.size() : kChunk;
    int written = 0;
    if (update(ctx, out, &written, in.data(), static_cast<int>(n)) != 1) return false;
    if (out != nullptr) out += written;
    in = in.subspan(n);
  }
  return true;
}

}  // namespace

std::expected<SealKey, CoreError> SealKey::create(std::span<const std::uint8_t> key) {
  if (key.size() != kSealKeySize) return std::unexpected(crypto_error());
  return SealKey(secure_bytes(key));
}

std::expected<std::vector<std::uint8_t>, CoreError> seal_with_nonce_prefix(const SealKey& key,
                                                                           std::span<const std::uint8_t> nonce,
                                                                           std::span<const std::uint8_t> plaintext,
                                                                           std::span<const std::uint8_t> aad) {
  if (nonce.size() != kSealNonceSize) return std::unexpected(crypto_error());
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSealNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1) {
    return std::unexpected(crypto_error());
  }
  std::vector<std::uint8_t> out(kSealNonceSize + plaintext.size() + kSealTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  std::uint8_t* body = out.data() + kSealNonceSize;
  int final_len = 0;
  if (!update_chunked(ctx.get(), EVP_EncryptUpdate, nullptr, aad) ||
      !update_chunked(ctx.get(), EVP_EncryptUpdate, body, plaintext) ||
      EVP_EncryptFinal_ex(ctx.get(), body + plaintext.size(), &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealTagSize),
                          body + plaintext.size()) != 1) {
    return std::unexpected(crypto_error());
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, CoreError> seal_with_random_nonce(const SealKey& key,
                                                                           std::span<const std::uint8_t> plaintext,
                                                                           std::span<const std::uint8_t> aad,
                                                                           RandomSource& random) {
  std::array<std::uint8_t, kSealNonceSize> nonce{};
  random.fill(nonce);
  return seal_with_nonce_prefix(key, nonce, plaintext, aad);
}

std::expected<SecureBytes, CoreError> open_with_nonce_prefix(const SealKey& key,
                                                             std::span<const std::uint8_t> sealed,
                                                             std::span<const std::uint8_t> aad) {
  if (sealed.size() < kSealOverhead) return std::unexpected(crypto_error());
  const auto nonce = sealed.first(kSealNonceSize);
  const auto body = sealed.subspan(kSealNonceSize, sealed.size() - kSealOverhead);
  std::array<std::uint8_t, kSealTagSize> tag{};
  std::copy(sealed.end() - kSealTagSize, sealed.end(), tag.begin());

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSealNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1) {
    return std::unexpected(crypto_error());
  }
  SecureBytes plain(body.size());
  int final_len = 0;
  if (!update_chunked(ctx.get(), EVP_DecryptUpdate, nullptr, aad) ||
      !update_chunked(ctx.get(), EVP_DecryptUpdate, plain.data(), body) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSealTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + plain.size(), &final_len) != 1) {
    return std::unexpected(crypto_error());  // `plain` (unauthenticated) is zeroed on release
  }
  return plain;
}

}  // namespace tarnix
