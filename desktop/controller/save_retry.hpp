#pragma once
// When the save worker tries again after a failure that may pass (a write
// error, a job that ended without a result): after a pause that grows from two
// seconds to a minute, for as long as the saves stay queued. A batch written
// brings the pause back to its first length. What a failure is and how it is
// told is save_failure's; this file only schedules.
#include <chrono>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::chrono::milliseconds kFirstSaveRetryPause{2000};
inline constexpr std::chrono::milliseconds kLongestSaveRetryPause{60000};

// Arms one retry of the queued saves after the next pause, unless one is
// already armed. Called with no lock held.
void arm_save_retry(Controller& controller);

// A batch was written: the next failure is retried after the first pause.
// Called with no lock held.
void reset_save_retry(Controller& controller);

}  // namespace tarnix::desktop
