#pragma once
// Quick-unlock key credentials on this system: each named credential is a
// random 32-byte key kept in the Secret Service (a schema of its own), and
// signing is HMAC-SHA-256 under that key, done only after polkit has
// confirmed the user (the unlock action). Signing the same data twice gives
// the same signature, as the key wrapping above requires. The key is not
// bound to hardware, and every program of the user's session can read it from
// the keyring: the polkit prompt guards against a person at the keyboard, not
// against those programs.
#include <memory>

#include "core/util/random.hpp"
#include "platform/base/local_unlock.hpp"
#include "platform/linux/polkit_authority.hpp"

namespace tarnix::platform {

class SecretServiceKeyCredentials final : public KeyCredentialBackend {
 public:
  explicit SecretServiceKeyCredentials(std::shared_ptr<PolkitAuthority> authority,
                                       RandomSource& random = system_random())
      : authority_(std::move(authority)), random_(random) {}

  // Whether polkit answers, so that signing can ask the user.
  std::expected<bool, std::string> is_supported() override;
  // A new random key under the name, replacing an earlier one; no prompt.
  std::expected<KeyCredentialRetrieval, std::string> request_create(std::string_view name) override;
  // Finds the named key without reading it.
  std::expected<KeyCredentialRetrieval, std::string> open(std::string_view name) override;
  std::expected<void, std::string> remove(std::string_view name) override;

 private:
  std::shared_ptr<PolkitAuthority> authority_;
  RandomSource& random_;
};

}  // namespace tarnix::platform
