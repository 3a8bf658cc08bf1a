#pragma once
// A software key-credential facility and user-consent facility for tests. Each
// credential is a random secret that signs by HMAC-SHA-256, so signing the same
// text twice gives the same signature. Answers can be scripted to act out a
// cancelled prompt or a locked device. Never used outside tests.
#include <map>
#include <mutex>
#include <optional>

#include "platform/base/local_unlock.hpp"

namespace tarnix::platform {

class SoftwareKeyCredentials final : public KeyCredentialBackend {
 public:
  explicit SoftwareKeyCredentials(RandomSource& random = system_random()) : random_(random) {}

  std::expected<bool, std::string> is_supported() override;
  std::expected<KeyCredentialRetrieval, std::string> request_create(std::string_view name) override;
  std::expected<KeyCredentialRetrieval, std::string> open(std::string_view name) override;
  std::expected<void, std::string> remove(std::string_view name) override;

  void set_supported(bool supported);
  // The status (or facility error) that the next facility call answers with
  // instead of succeeding: a create, an open or a signature.
  void fail_next_prompt(KeyCredentialStatus status);
  void error_next_prompt(std::string message);
  // Signatures shorter than 32 bytes, as a broken facility might give.
  void set_signature_length(std::size_t length);
  // Number of facility calls that may prompt (creates, opens, signatures) so far.
  int prompt_count();
  bool has_credential(std::string_view name);

 private:
  class Credential;
  struct Scripted {
    std::optional<KeyCredentialStatus> status;
    std::optional<std::string> error;
  };
  Scripted take_script();
  std::expected<KeyCredentialSignResult, std::string> sign(const SecureBytes& secret,
                                                           std::span<const std::uint8_t> data);

  RandomSource& random_;
  std::mutex mutex_;
  bool supported_ = true;
  Scripted next_;
  std::size_t signature_length_ = 32;
  int prompts_ = 0;
  std::map<std::string, std::shared_ptr<SecureBytes>, std::less<>> credentials_;
};

class ScriptedUserConsent final : public UserConsentBackend {
 public:
  std::expected<ConsentAvailability, std::string> check_availability() override { return availability; }
  std::expected<ConsentResult, std::string> request_verification(std::uintptr_t owner_window,
                                                                 std::string_view message) override {
    last_owner_window = owner_window;
    last_message = std::string(message);
    ++prompts;
    return result;
  }
  std::uintptr_t foreground_window() override { return foreground; }

  std::expected<ConsentAvailability, std::string> availability = ConsentAvailability::Available;
  std::expected<ConsentResult, std::string> result = ConsentResult::Canceled;
  std::uintptr_t foreground = 0;
  std::uintptr_t last_owner_window = 0;
  std::string last_message;
  int prompts = 0;
};

}  // namespace tarnix::platform
