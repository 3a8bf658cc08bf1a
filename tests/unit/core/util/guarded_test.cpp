/*
 * Checks that a guarded value is locked and updated, that an exception thrown under the lock
 * poisons it, and that secure strings compare by content.
 */
#include "core/util/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/util/secure.hpp"

namespace tarnix {
namespace {

TEST(Guarded, LocksAndUpdates) {
  Guarded<int> value(1);
  *value.lock() += 1;
  // The temporary guard above is gone by its semicolon, so with() can lock again and sees 2.
  EXPECT_EQ(value.with([](int& v) { return v * 10; }), 20);
  EXPECT_FALSE(value.is_poisoned());
}

TEST(GuardedDeathTest, LockAfterFailureWhileHeldIsFatal) {
  Guarded<int> value(1);
  try {
    // Unwinding destroys this guard, which poisons the value.
    auto guard = value.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_DEATH((void)value.lock(), "guarded_test.cpp:[0-9]+: fatal: poisoned");
}

TEST(Secure, StringsCompareByContentAndSurviveMoves) {
  SecureString a("1234");
  SecureString b(std::string_view("1234"));
  EXPECT_TRUE(a == b);
  SecureString c(std::move(a));
  EXPECT_EQ(c.view(), "1234");
  EXPECT_TRUE(a.empty());
  EXPECT_FALSE(secure_equal(c.bytes(), SecureString("12345").bytes()));
}

}  // namespace
}  // namespace tarnix
