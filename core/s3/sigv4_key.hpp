#pragma once
// The key a request signature is made with: four HMAC-SHA-256 steps from the
// secret access key over the day, the region and the service. Requests of
// one day, region and service share it, so a client keeps the last one.

#include <mutex>
#include <string>
#include <string_view>

#include "core/util/crypto.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

// The signing key of `secret` for `date` (YYYYMMDD), `region` and `service`.
// The caller zeroes it after use.
crypto::Sha256Digest derive_sigv4_signing_key(const SecureString& secret, std::string_view date,
                                              std::string_view region, std::string_view service);

// The last signing key derived, for the secret, day, region and service it
// was derived for; any other asks for a new derivation. Safe to use from
// several threads. A copy starts empty. Every copy of the secret or the key
// it holds is zeroed when it goes.
class SigV4KeyCache {
 public:
  SigV4KeyCache() = default;
  SigV4KeyCache(const SigV4KeyCache&) {}
  SigV4KeyCache& operator=(const SigV4KeyCache&) { return *this; }

  // As derive_sigv4_signing_key; the caller zeroes it after use.
  crypto::Sha256Digest key_for(const SecureString& secret, std::string_view date, std::string_view region,
                               std::string_view service);

 private:
  std::mutex mutex_;
  SecureString secret_;
  std::string date_, region_, service_;
  SecureBytes key_;  // empty until the first derivation
};

}  // namespace tarnix
