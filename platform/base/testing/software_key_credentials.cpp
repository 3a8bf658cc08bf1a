/*
 * Acts as a key-credential facility held in memory. Creating or opening a name hands out a
 * Credential that shares the stored secret and signs through its owner. Creates, opens and
 * signatures each count as a prompt and use up the scripted answer, if one is set, before doing
 * any real work. One mutex guards the shared state, including during signing.
 */
#include "platform/base/testing/software_key_credentials.hpp"

#include "core/util/crypto.hpp"

namespace tarnix::platform {

class SoftwareKeyCredentials::Credential final : public KeyCredential {
 public:
  // Holds a plain reference to the owner, which must outlive each credential it hands out. The
  // secret is shared, so a credential already handed out still signs after its name is removed or
  // replaced.
  Credential(SoftwareKeyCredentials& owner, std::shared_ptr<SecureBytes> secret)
      : owner_(owner), secret_(std::move(secret)) {}
  std::expected<KeyCredentialSignResult, std::string> request_sign(
      std::span<const std::uint8_t> data) override {
    return owner_.sign(*secret_, data);
  }

 private:
  SoftwareKeyCredentials& owner_;
  std::shared_ptr<SecureBytes> secret_;
};

SoftwareKeyCredentials::Scripted SoftwareKeyCredentials::take_script() {
  Scripted script = std::move(next_);
  // A moved-from optional still counts as set, so without this reset the script would answer later
  // prompts too.
  next_ = {};
  return script;
}

std::expected<bool, std::string> SoftwareKeyCredentials::is_supported() {
  std::lock_guard lock(mutex_);
  return supported_;
}

std::expected<KeyCredentialRetrieval, std::string> SoftwareKeyCredentials::request_create(
    std::string_view name) {
  std::lock_guard lock(mutex_);
  ++prompts_;
  Scripted script = take_script();
  // An error wins when both an error and a status are scripted; both are used up by this one
  // prompt.
  if (script.error) return std::unexpected(*script.error);
  if (script.status) return KeyCredentialRetrieval{*script.status, nullptr};
  auto secret = std::make_shared<SecureBytes>(32);
  random_.fill(*secret);
  // Creating under an existing name replaces its secret, so new signatures differ from those of
  // the old one.
  credentials_.insert_or_assign(std::string(name), secret);
  return KeyCredentialRetrieval{KeyCredentialStatus::Success, std::make_shared<Credential>(*this, secret)};
}

std::expected<KeyCredentialRetrieval, std::string> SoftwareKeyCredentials::open(std::string_view name) {
  std::lock_guard lock(mutex_);
  ++prompts_;
  Scripted script = take_script();
  if (script.error) return std::unexpected(*script.error);
  // Answers before the lookup, so a scripted status hides whether the name exists.
  if (script.status) return KeyCredentialRetrieval{*script.status, nullptr};
  auto it = credentials_.find(name);
  if (it == credentials_.end()) return KeyCredentialRetrieval{KeyCredentialStatus::NotFound, nullptr};
  return KeyCredentialRetrieval{KeyCredentialStatus::Success,
                                std::make_shared<Credential>(*this, it->second)};
}

std::expected<void, std::string> SoftwareKeyCredentials::remove(std::string_view name) {
  // Neither counts as a prompt nor touches the script, which stays in place for the next create,
  // open or signature.
  std::lock_guard lock(mutex_);
  auto it = credentials_.find(name);
  if (it == credentials_.end()) return std::unexpected(std::string("Element not found."));
  credentials_.erase(it);
  return {};
}

std::expected<KeyCredentialSignResult, std::string> SoftwareKeyCredentials::sign(
    const SecureBytes& secret, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  ++prompts_;
  Scripted script = take_script();
  if (script.error) return std::unexpected(*script.error);
  if (script.status) return KeyCredentialSignResult{*script.status, {}};
  const auto mac = crypto::hmac_sha256(secret, data);
  // Cuts the 32-byte MAC to its first signature_length_ bytes: 16 gives 16, 0 gives an empty
  // signature, and 64 still gives 32. The status remains Success.
  SecureBytes signature(mac.begin(),
                        mac.begin() + static_cast<std::ptrdiff_t>(std::min(signature_length_, mac.size())));
  return KeyCredentialSignResult{KeyCredentialStatus::Success, std::move(signature)};
}

void SoftwareKeyCredentials::set_supported(bool supported) {
  std::lock_guard lock(mutex_);
  supported_ = supported;
}

void SoftwareKeyCredentials::fail_next_prompt(KeyCredentialStatus status) {
  std::lock_guard lock(mutex_);
  next_.status = status;
}

void SoftwareKeyCredentials::error_next_prompt(std::string message) {
  std::lock_guard lock(mutex_);
  next_.error = std::move(message);
}

void SoftwareKeyCredentials::set_signature_length(std::size_t length) {
  std::lock_guard lock(mutex_);
  signature_length_ = length;
}

int SoftwareKeyCredentials::prompt_count() {
  std::lock_guard lock(mutex_);
  return prompts_;
}

bool SoftwareKeyCredentials::has_credential(std::string_view name) {
  std::lock_guard lock(mutex_);
  return credentials_.contains(name);
}

}  // namespace tarnix::platform
