/*
 * Fetches each algorithm on first use, under the language's once-only initialisation of static
 * locals, and keeps it for the program's life without freeing it.
 */
#include "core/util/evp_algorithms.hpp"

#include "core/util/fatal.hpp"

namespace tarnix::crypto {

const EVP_MD* sha256_algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) fatal("SHA-256 init failed");
  return md;
}

const EVP_CIPHER* aes_256_gcm_algorithm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) fatal("AES-GCM init failed");
  return cipher;
}

}  // namespace tarnix::crypto
