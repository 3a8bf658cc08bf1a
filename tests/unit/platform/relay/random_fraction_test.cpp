#include "platform/relay/random_fraction.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace tarnix::platform {
namespace {

TEST(RandomFraction, BitsMapOntoTheUnitInterval) {
  EXPECT_EQ(unit_fraction_from_bits(0), 0.0);
  EXPECT_EQ(unit_fraction_from_bits((1ull << 11) - 1), 0.0);  // the low 11 bits are dropped
  EXPECT_EQ(unit_fraction_from_bits(1ull << 63), 0.5);
  EXPECT_EQ(unit_fraction_from_bits(std::numeric_limits<std::uint64_t>::max()), 1.0 - 0x1p-53);
  for (int i = 0; i < 64; ++i) {
    const double r = random_unit_fraction();
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
  }
}

// A generator seeded once in the parent would give the child the same next
// number; fresh bits from the system differ (equal with odds of 2^-53).
TEST(RandomFraction, AForkedProcessDrawsOtherNumbers) {
  (void)random_unit_fraction();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const double r = random_unit_fraction();
    const bool written = ::write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  const double mine = random_unit_fraction();
  double theirs = -1;
  EXPECT_EQ(::read(fds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(mine, theirs);
}

}  // namespace
}  // namespace tarnix::platform
