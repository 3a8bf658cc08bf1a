#pragma once
// One background thread shared by the range reads of stored videos: it reads
// the next stored chunks of a run while the calling thread opens the current
// one. There is one, so read-ahead costs at most one core; a caller that
// finds it busy with another read does its own reading.

#include <functional>

namespace tarnix {

// Starts `job` on the read-ahead thread and returns true, or returns false
// (and drops `job`) while the thread runs another job. `finished` runs on the
// thread after `job`, once the thread takes new jobs again; a caller that
// waits for it may then start the next one.
bool start_read_ahead(std::function<void()> job, std::function<void()> finished);

}  // namespace tarnix
