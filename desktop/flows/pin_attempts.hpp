#pragma once
// The failed-PIN counter and its lock-out, shared by every path that tries a
// typed PIN against a slot. A try takes the controller's PIN-try lock for its
// whole run, so tries happen one after another and a lock-out set by one is
// seen by the next before it derives anything.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/vault/core_error.hpp"
#include "desktop/controller/vault_flow_slots.hpp"
#include "platform/runtime/async_mutex.hpp"

namespace tarnix::desktop {

class Controller;

inline constexpr std::string_view kInvalidPinText = "PIN must be 4 to 16 digits (0-9).";
inline constexpr std::string_view kIncorrectPinText = "Incorrect PIN.";

// "PIN must be 4 to 16 digits (0-9).", "Incorrect PIN.", else the error's own text.
std::string pin_error_text(const CoreError& error);

// One more failure (saturating); from the fifth on, a lock-out of
// min(2^min(failures-5, 5), 30) seconds from `now`.
void record_failed_pin_attempt(PinAttemptLimiter& limiter, platform::Clock::TimePoint now);

// "Too many incorrect attempts. Try again in <n>s." while a lock-out runs.
std::optional<std::string> pin_lockout_text(const PinAttemptLimiter& limiter, platform::Clock::TimePoint now);

// Waits for the PIN-try lock and checks the lock-out under it: the held lock,
// or the lock-out text (the lock released, nothing counted).
boost::asio::awaitable<std::expected<platform::AsyncMutex::Lock, std::string>> begin_pin_try(
    Controller& controller);

void count_failed_pin_attempt(Controller& controller);
void reset_pin_attempts(Controller& controller);

}  // namespace tarnix::desktop
