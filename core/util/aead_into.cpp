/*
 * Decrypts an AES-256-GCM message, ciphertext followed by its tag, straight into the caller's
 * buffer. The data goes through one cipher context slice by slice, and the tag is checked after
 * the last of them. Bad sizes or a wrong tag wipe the buffer and return false, while failures of
 * the library calls go to fatal.
 */
#include "core/util/aead_into.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/util/evp_algorithms.hpp"
#include "core/util/fatal.hpp"
#include "core/util/secure.hpp"

namespace tarnix::crypto {
namespace {

struct IntoCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool aes256gcm_open_into(Bytes key, Bytes nonce, Bytes aad, Bytes sealed, std::span<std::uint8_t> out) {
  return aes256gcm_open_into(key, nonce, aad, sealed, out, out.size(), {});
}

bool aes256gcm_open_into(Bytes key, Bytes nonce, Bytes aad, Bytes sealed, std::span<std::uint8_t> out,
                         std::size_t slice, const OpenedSlice& opened) {
  // The output must match the ciphertext length exactly, and the INT_MAX limits make the later
  // casts to int valid.
  if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize ||
      out.size() != sealed.size() - kGcmTagSize || sealed.size() > static_cast<std::size_t>(INT_MAX) ||
      aad.size() > static_cast<std::size_t>(INT_MAX)) {
    secure_zero(out.data(), out.size());
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, IntoCipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fatal("out of memory");
  if (EVP_DecryptInit_ex(ctx.get(), aes_256_gcm_algorithm(), nullptr, key.data(), nonce.data()) != 1)
    fatal("AES-GCM init failed");
  int len = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    fatal("AES-GCM aad failed");
  const Bytes ciphertext = sealed.first(out.size());
  const Bytes tag = sealed.last(kGcmTagSize);
  // A zero slice would never advance the loop, so it means the whole text at once.
  if (slice == 0) slice = out.size();
  for (std::size_t at = 0; at < out.size(); at += slice) {
    // GCM gives out every byte of an update at once.
    const std::size_t size = std::min(slice, out.size() - at);
    if (EVP_DecryptUpdate(ctx.get(), out.data() + at, &len, ciphertext.data() + at, static_cast<int>(size)) !=
            1 ||
        static_cast<std::size_t>(len) != size)
      fatal("AES-GCM decrypt failed");
    // The callback sees plaintext before the tag is checked. It must treat the bytes as
    // provisional until the whole call returns true.
    if (opened) opened(at, size);
  }
  // The expected tag has to be set before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1)
    fatal("AES-GCM tag failed");
  std::uint8_t tail[16];
  if (EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1) {
    // Unverified plaintext must not stay in the caller's buffer.
    secure_zero(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace tarnix::crypto
