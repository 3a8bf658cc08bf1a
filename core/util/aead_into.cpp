#include "core/util/aead_into.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "core/util/fatal.hpp"
#include "core/util/secure.hpp"

namespace tarnix::crypto {
namespace {

struct IntoCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool aes256gcm_open_into(Bytes key, Bytes nonce, Bytes aad, Bytes sealed, std::span<std::uint8_t> out) {
  if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize ||
      out.size() != sealed.size() - kGcmTagSize || sealed.size() > static_cast<std::size_t>(INT_MAX) ||
      aad.size() > static_cast<std::size_t>(INT_MAX)) {
    secure_zero(out.data(), out.size());
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, IntoCipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fatal("out of memory");
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    fatal("AES-GCM init failed");
  int len = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    fatal("AES-GCM aad failed");
  const Bytes ciphertext = sealed.first(out.size());
  const Bytes tag = sealed.last(kGcmTagSize);
  if (!ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(),
                                               static_cast<int>(ciphertext.size())) != 1)
    fatal("AES-GCM decrypt failed");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1)
    fatal("AES-GCM tag failed");
  std::uint8_t tail[16];
  if (EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1) {
    secure_zero(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace tarnix::crypto
