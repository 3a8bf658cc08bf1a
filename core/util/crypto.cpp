/*
 * Wraps OpenSSL's EVP interface for authenticated encryption, digests, MACs and key derivation
 * over byte spans. The try_ functions return none when an OpenSSL call they check fails, and their
 * plain counterparts call them and turn none into a fatal stop. Opening is mixed: wrong sizes or a
 * tag that does not verify give none, while other failing library calls end the program. The GCM
 * code keeps a fixed order of associated data, then text, then tag.
 */
#include "core/util/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>
#include <initializer_list>
#include <memory>

#include "core/util/evp_algorithms.hpp"
#include "core/util/fatal.hpp"

namespace tarnix::crypto {
namespace {

// Lets a unique_ptr free the context, so the early returns of seal and open leak nothing.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A length above 2147483647 would change value in the cast, so it ends the program first. Parts
// from in_chunks are always below that; for the PBKDF2 lengths this check is the bound.
int checked_int(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) fatal("crypto input too large");
  return static_cast<int>(n);
}

void require(bool ok, const char* what) {
  if (!ok) fatal(what);
}

// EVP update calls take int lengths; feed large inputs in pieces.
template <class F>
void in_chunks(Bytes data, F&& f) {
  // 2^30 fits in an int. An input of 2.5 GiB gives calls of 1, 1 and 0.5 GiB; empty data gives no
  // call, so f never sees an empty span.
  constexpr std::size_t kChunk = 1u << 30;
  while (!data.empty()) {
    const std::size_t n = data.size() < kChunk ? data.size() : kChunk;
    f(data.first(n));
    data = data.subspan(n);
  }
}

struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacFree>;

// HMAC() looks its digest up on every call. Instead each MAC starts from a
// copy of one HMAC-SHA-256 context keyed with the empty key (a context never
// keyed cannot be copied), keyed again.
const EVP_MAC_CTX* hmac_sha256_template() {
  // Built once, by the first caller, with other threads waiting for it. It is never freed and must
  // stay unchanged, since every MAC copies it: hence the pointer to const.
  static EVP_MAC_CTX* const ctx = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    require(mac != nullptr, "HMAC-SHA-256 failed");
    EVP_MAC_CTX* made = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context holds its own reference
    require(made != nullptr, "out of memory");
    // A writable array because the parameter constructor takes a plain char pointer; the size 0
    // passed with it means the length is measured from the text.
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0), OSSL_PARAM_END};
    // A null key pointer would mean that no key is given, so a real address goes with the length
    // 0.
    static const std::uint8_t no_key = 0;
    require(EVP_MAC_init(made, &no_key, 0, params) == 1, "HMAC-SHA-256 failed");
    return made;
  }();
  return ctx;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> try_aes256gcm_seal(Bytes key, Bytes nonce, Bytes aad,
                                                            Bytes plaintext) {
  if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Looked up on each call, not fetched once: a cipher the providers cannot
  // offer is this function's failure to report, not the program's end.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  int len = 0;
  bool ok = true;
  // A null output pointer marks the input as associated data. It has to go in before the first
  // plaintext byte.
  in_chunks(aad, [&](Bytes part) {
    ok = ok && EVP_EncryptUpdate(ctx.get(), nullptr, &len, part.data(), static_cast<int>(part.size())) == 1;
  });
  // GCM ciphertext is as long as its plaintext, so one allocation holds everything: 100 bytes of
  // plaintext need 116.
  std::vector<std::uint8_t> out(plaintext.size() + kGcmTagSize);
  std::size_t written = 0;
  in_chunks(plaintext, [&](Bytes part) {
    // Once a call fails, `ok` stops the later ones and `written` no longer moves, so a stale `len`
    // is never added.
    ok = ok && EVP_EncryptUpdate(ctx.get(), out.data() + written, &len, part.data(),
                                 static_cast<int>(part.size())) == 1;
    if (ok) written += static_cast<std::size_t>(len);
  });
  // The tag exists only after the final call, and is then written straight behind the ciphertext.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) == 1;
  if (ok) written += static_cast<std::size_t>(len);
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + written) == 1;
  if (!ok) return std::nullopt;
  out.resize(written + kGcmTagSize);
  return out;
}

std::vector<std::uint8_t> aes256gcm_seal(Bytes key, Bytes nonce, Bytes aad, Bytes plaintext) {
  // Checked here too, so that a wrong size stops with its own message instead of the general one
  // below.
  require(key.size() == kAesKeySize && nonce.size() == kGcmNonceSize, "AES-GCM key or nonce of wrong size");
  std::optional<std::vector<std::uint8_t>> sealed = try_aes256gcm_seal(key, nonce, aad, plaintext);
  require(sealed.has_value(), "AES-GCM seal failed");
  return std::move(*sealed);
}

std::optional<SecureBytes> aes256gcm_open(Bytes key, Bytes nonce, Bytes aad, Bytes sealed) {
  // The shortest valid input is 16 bytes, a tag over an empty plaintext. The size check also keeps
  // the subtraction below from wrapping around.
  if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize)
    return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  require(ctx != nullptr, "out of memory");
  require(EVP_DecryptInit_ex(ctx.get(), aes_256_gcm_algorithm(), nullptr, key.data(), nonce.data()) == 1,
          "AES-GCM init failed");
  int len = 0;
  if (!aad.empty()) {
    in_chunks(aad, [&](Bytes part) {
      require(EVP_DecryptUpdate(ctx.get(), nullptr, &len, part.data(), checked_int(part.size())) == 1,
              "AES-GCM aad failed");
    });
  }
  const Bytes ciphertext = sealed.first(sealed.size() - kGcmTagSize);
  const Bytes tag = sealed.last(kGcmTagSize);
  SecureBytes out(ciphertext.size());
  std::size_t written = 0;
  in_chunks(ciphertext, [&](Bytes part) {
    require(
        EVP_DecryptUpdate(ctx.get(), out.data() + written, &len, part.data(), checked_int(part.size())) == 1,
        "AES-GCM decrypt failed");
    written += static_cast<std::size_t>(len);
  });
  // The expected tag must be set before the final call, which compares it with the computed one.
  // The const_cast is needed because the control call takes a plain void pointer.
  require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize,
                              const_cast<std::uint8_t*>(tag.data())) == 1,
          "AES-GCM tag failed");
  // What was decrypted above stays unauthenticated until this succeeds, so on a mismatch `out` is
  // dropped rather than returned.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) return std::nullopt;
  return out;
}

Sha256Digest sha256(Bytes data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

// The context is held as a void pointer, which keeps OpenSSL's types out of the header; each use
// casts it back.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  require(
      ctx_ != nullptr && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha256_algorithm(), nullptr) == 1,
      "SHA-256 init failed");
}
Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}
void Sha256::update(Bytes data) {
  if (!data.empty())
    require(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) == 1,
            "SHA-256 update failed");
}
// Call it once, last: it finalises the context, and nothing in the class initialises it again for
// more data.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  require(EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) == 1 && len == out.size(),
          "SHA-256 final failed");
  return out;
}

Sha256Digest hmac_sha256(Bytes key, Bytes data) {
  // The braces choose the initializer_list overload; a plain `data` would call this function again
  // without end.
  return hmac_sha256(key, {data});
}

Sha256Digest hmac_sha256(Bytes key, std::initializer_list<Bytes> parts) {
  // The copy brings the digest choice with it, so the call below only has to set the key.
  const MacCtx ctx(EVP_MAC_CTX_dup(hmac_sha256_template()));
  require(ctx != nullptr, "out of memory");
  static const std::uint8_t empty = 0;
  // With a null pointer the key would count as not given, so an empty key is passed as a real
  // address and length 0.
  require(EVP_MAC_init(ctx.get(), key.empty() ? &empty : key.data(), key.size(), nullptr) == 1,
          "HMAC-SHA-256 failed");
  for (const Bytes part : parts)
    if (!part.empty())
      require(EVP_MAC_update(ctx.get(), part.data(), part.size()) == 1, "HMAC-SHA-256 failed");
  Sha256Digest out{};
  std::size_t len = 0;
  require(EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == out.size(),
          "HMAC-SHA-256 failed");
  return out;
}

std::array<std::uint8_t, 16> md5(Bytes data) {
  std::array<std::uint8_t, 16> out{};
  unsigned int len = 0;
  // A provider that does not offer MD5 makes this call fail, which ends the program.
  require(
      EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr) == 1 && len == out.size(),
      "MD5 failed");
  return out;
}

std::optional<SecureBytes> try_hkdf_sha256(Bytes ikm, Bytes salt, Bytes info, std::size_t length) {
  // These bounds make the int casts below exact; too long an input gives none here, not a fatal
  // stop.
  constexpr auto kMax = static_cast<std::size_t>(INT_MAX);
  if (salt.size() > kMax || ikm.size() > kMax || info.size() > kMax) return std::nullopt;
  SecureBytes out(length);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  static const std::uint8_t empty = 0;
  // Goes in as the room available and comes back as the bytes written. HKDF can give at most 255
  // blocks of 32 bytes, so a `length` above 8160 fails and returns none.
  std::size_t out_len = length;
  const bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                  EVP_PKEY_CTX_set_hkdf_md(ctx.get(), sha256_algorithm()) == 1 &&
                  EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.empty() ? &empty : salt.data(),
                                              static_cast<int>(salt.size())) == 1 &&
                  EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.empty() ? &empty : ikm.data(),
                                             static_cast<int>(ikm.size())) == 1 &&
                  EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.empty() ? &empty : info.data(),
                                              static_cast<int>(info.size())) == 1 &&
                  EVP_PKEY_derive(ctx.get(), out.data(), &out_len) == 1 && out_len == length;
  if (!ok) return std::nullopt;
  return out;
}

SecureBytes hkdf_sha256(Bytes ikm, Bytes salt, Bytes info, std::size_t length) {
  std::optional<SecureBytes> out = try_hkdf_sha256(ikm, salt, info, length);
  require(out.has_value(), "HKDF-SHA-256 failed");
  return std::move(*out);
}

SecureBytes pbkdf2_sha256(Bytes password, Bytes salt, std::uint32_t iterations, std::size_t length) {
  SecureBytes out(length);
  static const char empty = 0;
  // Refuses zero rounds and keeps the cast to int below from changing the count.
  require(iterations > 0 && iterations <= static_cast<std::uint32_t>(INT_MAX), "PBKDF2 iteration count");
  require(PKCS5_PBKDF2_HMAC(password.empty() ? &empty : reinterpret_cast<const char*>(password.data()),
                            checked_int(password.size()), salt.data(), checked_int(salt.size()),
                            static_cast<int>(iterations), sha256_algorithm(), checked_int(length),
                            out.data()) == 1,
          "PBKDF2-HMAC-SHA-256 failed");
  return out;
}

}  // namespace tarnix::crypto
