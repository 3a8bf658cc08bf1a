#include "core/vault/seal.hpp"

#include <openssl/crypto.h>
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

CoreError crypto_error() {
  return CoreError(CoreErrorKind::Crypto);
}

constexpr std::size_t kChunk = std::size_t{1} << 30;  // EVP lengths are int

// Feeds additional authenticated data in int-sized pieces.
template <class Update>
bool update_aad(EVP_CIPHER_CTX* ctx, Update update, std::span<const std::uint8_t> aad) {
  while (!aad.empty()) {
    const std::size_t n = aad.size() < kChunk ? aad.size() : kChunk;
    int written = 0;
    if (update(ctx, nullptr, &written, aad.data(), static_cast<int>(n)) != 1) return false;
    aad = aad.subspan(n);
  }
  return true;
}

// Runs the cipher through a small staging buffer and appends its output to
// `out`, whose capacity is already reserved, so a large output is written once
// rather than zero-filled first and then overwritten.
constexpr std::size_t kStage = 32 * 1024;
template <class Update, class Out>
bool update_staged(EVP_CIPHER_CTX* ctx, Update update, std::span<const std::uint8_t> in, Out& out,
                   std::array<std::uint8_t, kStage>& stage) {
  while (!in.empty()) {
    const std::size_t n = in.size() < kStage ? in.size() : kStage;
    int written = 0;
    if (update(ctx, stage.data(), &written, in.data(), static_cast<int>(n)) != 1) return false;
    out.insert(out.end(), stage.data(), stage.data() + written);
    in = in.subspan(n);
  }
  return true;
}

}  // namespace

std::expected<SealKey, CoreError> SealKey::create(std::span<const std::uint8_t> key) {
  if (key.size() != kSealKeySize) return std::unexpected(crypto_error());
  return SealKey(secure_bytes(key));
}

std::expected<std::vector<std::uint8_t>, CoreError> seal_with_nonce_prefix(
    const SealKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t> aad) {
  if (nonce.size() != kSealNonceSize) return std::unexpected(crypto_error());
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSealNonceSize), nullptr) !=
          1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1) {
    return std::unexpected(crypto_error());
  }
  std::vector<std::uint8_t> out;
  out.reserve(kSealNonceSize + plaintext.size() + kSealTagSize);
  out.insert(out.end(), nonce.begin(), nonce.end());
  std::array<std::uint8_t, kStage> stage;
  std::array<std::uint8_t, kSealTagSize> tag{};
  int final_len = 0;
  if (!update_aad(ctx.get(), EVP_EncryptUpdate, aad) ||
      !update_staged(ctx.get(), EVP_EncryptUpdate, plaintext, out, stage) ||
      EVP_EncryptFinal_ex(ctx.get(), stage.data(), &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealTagSize), tag.data()) != 1) {
    OPENSSL_cleanse(stage.data(), stage.size());
    return std::unexpected(crypto_error());
  }
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

std::expected<std::vector<std::uint8_t>, CoreError> seal_with_random_nonce(
    const SealKey& key, std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad,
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
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSealNonceSize), nullptr) !=
          1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1) {
    return std::unexpected(crypto_error());
  }
  SecureBytes plain;
  plain.reserve(body.size());
  std::array<std::uint8_t, kStage> stage;
  int final_len = 0;
  const bool ok =
      update_aad(ctx.get(), EVP_DecryptUpdate, aad) &&
      update_staged(ctx.get(), EVP_DecryptUpdate, body, plain, stage) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSealTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), stage.data(), &final_len) == 1;
  OPENSSL_cleanse(stage.data(), stage.size());      // held plaintext
  if (!ok) return std::unexpected(crypto_error());  // `plain` (unauthenticated) is zeroed on release
  return plain;
}

}  // namespace tarnix
