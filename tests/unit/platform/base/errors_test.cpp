/*
 * Pins the text that errors built by the PlatformError factories show to a user, together with the
 * data that must stay readable beside it. Text checks go through display_platform_error, while the
 * kind of an I/O error and the numeric code of an OS error are read from the object itself.
 */
#include "platform/base/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarnix::platform {
namespace {

TEST(PlatformErrorTest, DisplayTexts) {
  const std::pair<PlatformError, std::string> cases[] = {
      {PlatformError::os("Windows Credential Manager could not read the credential: Access is denied.", 5),
       "Windows Credential Manager could not read the credential: Access is denied."},
      {PlatformError::entitlement_required(),
       "Local unlock requires a build signed with Keychain access entitlements."},
      {PlatformError::not_found(), "Keychain item not found."},
      {PlatformError::canceled(), "User canceled."},
      {PlatformError::biometric("System authentication is busy. Try again in a moment."),
       "System authentication is busy. Try again in a moment."},
      {PlatformError::unsupported("no camera"), "no camera"},
      {PlatformError::unavailable("no recorder"), "no recorder"},
      {PlatformError::message("Could not wrap the vault key."), "Could not wrap the vault key."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(display_platform_error(error), text);
}

TEST(PlatformErrorTest, IoShowsTheSystemDescriptionNotAFixedSentence) {
  // generic_category words errno values as the C library does, so the strings expected below are
  // the system's and not the project's.
  const auto missing = PlatformError::io(std::error_code(ENOENT, std::generic_category()));
  const auto denied = PlatformError::io(std::error_code(EACCES, std::generic_category()));
  EXPECT_EQ(display_platform_error(missing), "No such file or directory");
  EXPECT_EQ(display_platform_error(denied), "Permission denied");
  EXPECT_EQ(missing.kind(), PlatformError::Kind::Io);
}

TEST(PlatformErrorTest, OsKeepsItsCode) {
  // The top bit of 0x80070005 is set, so as a signed 32-bit number it is -2147024891; the code has
  // to come back negative and unchanged.
  const auto error = PlatformError::os("x", static_cast<std::int32_t>(0x80070005u));
  EXPECT_EQ(error.code(), static_cast<std::int32_t>(0x80070005u));
}

}  // namespace
}  // namespace tarnix::platform
