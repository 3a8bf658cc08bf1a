/*
 * Turns an error value into one displayable sentence: fixed wording for kinds that carry no text,
 * the system's message for I/O errors, the stored text otherwise.
 */
#include "platform/base/errors.hpp"

namespace tarnix::platform {

std::string display_platform_error(const PlatformError& error) {
  switch (error.kind()) {
    case PlatformError::Kind::EntitlementRequired:
      return "Local unlock requires a build signed with Keychain access entitlements.";
    case PlatformError::Kind::NotFound:
      return "Keychain item not found.";
    case PlatformError::Kind::Canceled:
      return "User canceled.";
    case PlatformError::Kind::Io:
      return error.io_error().message();
    case PlatformError::Kind::Os:
    case PlatformError::Kind::Biometric:
    case PlatformError::Kind::Unsupported:
    case PlatformError::Kind::Unavailable:
    case PlatformError::Kind::Message:
      return error.text();
  }
  // Reached only if the kind holds no listed enumerator; without a default case, compilers can
  // warn about an unhandled new kind.
  return error.text();
}

}  // namespace tarnix::platform
