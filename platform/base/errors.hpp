#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace tarnix::platform {

// The one error type of the platform services. Each value has a kind and, where
// the kind carries one, a message text, a system code or an I/O error.
class PlatformError {
 public:
  enum class Kind {
    Os,                   // message + 32-bit system code (0 when none was reported)
    EntitlementRequired,  // exists for completeness; nothing here produces it
    NotFound,             // nothing stored for the vault
    Canceled,             // the user dismissed a system prompt
    Biometric,            // message
    Unsupported,          // message
    Unavailable,          // message
    Io,                   // an operating-system I/O error
    Message,              // message
  };

  static PlatformError os(std::string message, std::int32_t code) {
    return PlatformError(Kind::Os, std::move(message), code, {});
  }
  static PlatformError entitlement_required() { return PlatformError(Kind::EntitlementRequired, {}, 0, {}); }
  static PlatformError not_found() { return PlatformError(Kind::NotFound, {}, 0, {}); }
  static PlatformError canceled() { return PlatformError(Kind::Canceled, {}, 0, {}); }
  static PlatformError biometric(std::string message) {
    return PlatformError(Kind::Biometric, std::move(message), 0, {});
  }
  static PlatformError unsupported(std::string message) {
    return PlatformError(Kind::Unsupported, std::move(message), 0, {});
  }
  static PlatformError unavailable(std::string message) {
    return PlatformError(Kind::Unavailable, std::move(message), 0, {});
  }
  static PlatformError io(std::error_code error) { return PlatformError(Kind::Io, {}, 0, error); }
  static PlatformError message(std::string message) {
    return PlatformError(Kind::Message, std::move(message), 0, {});
  }

  Kind kind() const noexcept { return kind_; }
  // The message text of Os, Biometric, Unsupported, Unavailable and Message; empty otherwise.
  const std::string& text() const noexcept { return text_; }
  // The system code of Os; 0 otherwise.
  std::int32_t code() const noexcept { return code_; }
  // The I/O error of Io; empty otherwise.
  std::error_code io_error() const noexcept { return io_; }

  friend bool operator==(const PlatformError&, const PlatformError&) = default;

 private:
  PlatformError(Kind kind, std::string text, std::int32_t code, std::error_code io)
      : kind_(kind), text_(std::move(text)), code_(code), io_(io) {}
  Kind kind_;
  std::string text_;
  std::int32_t code_;
  std::error_code io_;
};

// The text callers show or embed in their own messages.
std::string display_platform_error(const PlatformError& error);

using PlatformStatus = std::expected<void, PlatformError>;

}  // namespace tarnix::platform
