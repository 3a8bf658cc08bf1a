#pragma once
// Polling the bucket while the main window has focus: every 3 s after recent
// activity, every 10 s after a minute without, every 30 s while the relay is
// connected (it then hears of changes at once).
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::chrono::seconds kPollRelayInterval{30};
inline constexpr std::chrono::seconds kPollActiveInterval{3};
inline constexpr std::chrono::seconds kPollIdleInterval{10};
inline constexpr std::chrono::seconds kActivityWindow{60};

// Call under the main lock (it reads the relay's state: controller lock first).
std::chrono::nanoseconds compute_poll_interval(Controller& controller, const ControllerState& state);

void stop_poll_task(Controller& controller);
// Brings the relay subscription up to date, then replaces the poll task by
// a new one when polling applies.
void restart_poll_task(Controller& controller);
boost::asio::awaitable<void> run_poll_task(std::shared_ptr<Controller> controller,
                                           std::chrono::nanoseconds interval);
void note_user_activity(Controller& controller);

// The main window gained or lost focus. The shell runs it in a task of its
// own for every focus event of the window "main".
void on_main_window_focus(Controller& controller, bool focused);

}  // namespace tarnix::desktop
