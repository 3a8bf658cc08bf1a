#pragma once
// The OpenSSL algorithms this program uses, fetched from the provider once.
// The implicit forms (EVP_sha256(), EVP_aes_256_gcm(), HMAC()) look them up
// in the provider store on every use, a cost that weighs on the many small
// digests, MACs and seals of signing and sync.

#include <openssl/evp.h>

namespace tarnix::crypto {

// Never null: a missing algorithm ends the program.
const EVP_MD* sha256_algorithm();
const EVP_CIPHER* aes_256_gcm_algorithm();

}  // namespace tarnix::crypto
