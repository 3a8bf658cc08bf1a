/*
 * Checks which object names pass as hashed names: exactly 64 lower-case hex digits, a dot and the
 * extension asked for, with nothing after it.
 */
#include "core/sync/object_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnix {
namespace {

TEST(ObjectNames, HashedNamesNeedSixtyFourLowerCaseHexDigits) {
  const std::string hash(64, 'a');
  struct Row {
    std::string name;
    const char* extension;
    bool expected;
  };
  // Most refused rows break one rule each: another extension, 63 or 65 digits, a capital, "g" just
  // past the hex range, no dot, a trailing suffix.
  const Row rows[] = {
      {hash + ".tarnixchange", "tarnixchange", true},
      {std::string(32, '0') + std::string(32, 'f') + ".tarnixblob", "tarnixblob", true},
      {hash + ".tarnixblob", "tarnixchange", false},
      {std::string(63, 'a') + ".tarnixchange", "tarnixchange", false},
      {std::string(65, 'a') + ".tarnixchange", "tarnixchange", false},
      {"A" + std::string(63, 'a') + ".tarnixchange", "tarnixchange", false},
      {std::string(63, 'a') + "g.tarnixchange", "tarnixchange", false},
      {hash + "xtarnixchange", "tarnixchange", false},
      {hash + ".tarnixchange.tmp", "tarnixchange", false},
      {".tarnixchange", "tarnixchange", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(is_hashed_object_name(row.name, row.extension), row.expected) << row.name;
}

}  // namespace
}  // namespace tarnix
