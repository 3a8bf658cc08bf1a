/*
 * Chains four HMAC-SHA-256 steps, passing one result on as the next key, and keeps the last key
 * under a mutex with the inputs it came from, so equal inputs cost a comparison instead of a
 * derivation.
 */
#include "core/s3/sigv4_key.hpp"

#include <algorithm>

#include "core/util/text_bytes.hpp"

namespace tarnix {

crypto::Sha256Digest derive_sigv4_signing_key(const SecureString& secret, std::string_view date,
                                              std::string_view region, std::string_view service) {
  SecureString k_secret("AWS4");
  k_secret.storage().append(secret.view());
  crypto::Sha256Digest key = crypto::hmac_sha256(k_secret.bytes(), text_bytes(date));
  k_secret.clear();
  // The result lands in `next` first because `key` is still being read as the HMAC key.
  auto step = [&key](std::string_view data) {
    crypto::Sha256Digest next = crypto::hmac_sha256(key, text_bytes(data));
    key = next;
    secure_zero(next.data(), next.size());
  };
  step(region);
  step(service);
  step("aws4_request");
  return key;
}

crypto::Sha256Digest SigV4KeyCache::key_for(const SecureString& secret, std::string_view date,
                                            std::string_view region, std::string_view service) {
  std::lock_guard lock(mutex_);
  // The empty test comes first: a fresh cache holds empty inputs, which empty arguments would
  // match.
  if (key_.empty() || !(secret_ == secret) || date_ != date || region_ != region || service_ != service) {
    crypto::Sha256Digest key = derive_sigv4_signing_key(secret, date, region, service);
    key_.assign(key.begin(), key.end());
    secure_zero(key.data(), key.size());
    secret_ = secret;
    date_ = date;
    region_ = region;
    service_ = service;
  }
  crypto::Sha256Digest out{};
  std::copy(key_.begin(), key_.end(), out.begin());
  return out;
}

}  // namespace tarnix
