/*
 * Turns wrong PINs into waiting times. begin_pin_try opens a try and hands its caller the held
 * pin_tries lock; count_failed_pin_attempt or reset_pin_attempts should record the result while
 * that lock is still held. The limiter has a second lock of its own, taken briefly for each read
 * or update.
 */
#include "desktop/flows/pin_attempts.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

std::string pin_error_text(const CoreError& error) {
  switch (error.kind) {
    case CoreErrorKind::InvalidPin:
      return std::string(kInvalidPinText);
    case CoreErrorKind::WrongPin:
      return std::string(kIncorrectPinText);
    default:
      return core_error_text(error);
  }
}

void record_failed_pin_attempt(PinAttemptLimiter& limiter, platform::Clock::TimePoint now) {
  if (limiter.failures != std::numeric_limits<std::uint32_t>::max()) ++limiter.failures;
  if (limiter.failures < 5) return;
  // Five failures give 2^0 = 1 second and nine give 16; at ten, 2^5 = 32 is cut to 30. Capping the
  // exponent keeps the shift in range however far the counter climbs.
  const std::uint32_t exponent = std::min<std::uint32_t>(limiter.failures - 5, 5);
  const std::int64_t seconds = std::min<std::int64_t>(std::int64_t{1} << exponent, 30);
  limiter.lock_until = now + std::chrono::seconds(seconds);
}

std::optional<std::string> pin_lockout_text(const PinAttemptLimiter& limiter,
                                            platform::Clock::TimePoint now) {
  if (!limiter.lock_until || now > *limiter.lock_until) return std::nullopt;
  const auto remaining = *limiter.lock_until - now;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
  // The cast drops fractions, so 0.4 seconds left would otherwise read as 0s.
  if (seconds == 0) seconds = 1;
  return "Too many incorrect attempts. Try again in " + std::to_string(seconds) + "s.";
}

boost::asio::awaitable<std::expected<platform::AsyncMutex::Lock, std::string>> begin_pin_try(
    Controller& controller) {
  auto held = co_await controller.flow_slots().pin_tries.lock();
  const auto now = controller.services().clock->steady_now();
  auto text = pin_lockout_text(*controller.flow_slots().pin_attempts.lock(), now);
  if (text) co_return std::unexpected(std::move(*text));
  co_return std::move(held);
}

void count_failed_pin_attempt(Controller& controller) {
  const auto now = controller.services().clock->steady_now();
  record_failed_pin_attempt(*controller.flow_slots().pin_attempts.lock(), now);
}

void reset_pin_attempts(Controller& controller) {
  *controller.flow_slots().pin_attempts.lock() = PinAttemptLimiter{};
}

}  // namespace tarnix::desktop
