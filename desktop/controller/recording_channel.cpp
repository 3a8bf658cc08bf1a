/*
 * Passes recorded blocks between threads through a bounded queue under one mutex. Senders and
 * receivers wait on the same condition variable, so each change to the queue or a closed flag
 * wakes all waiters.
 */
#include "desktop/controller/recording_channel.hpp"

#include "core/util/secure.hpp"

namespace tarnix::desktop {

bool ChunkChannel::send(std::vector<std::uint8_t> chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return receiving_closed_ || queue_.size() < kCapacity; });
  if (receiving_closed_) {
    secure_zero(chunk.data(), chunk.size());
    return false;
  }
  queue_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

std::optional<std::vector<std::uint8_t>> ChunkChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return sending_closed_ || !queue_.empty(); });
  // Empty here means sending has closed; blocks queued before the close are still handed out
  // first.
  if (queue_.empty()) return std::nullopt;
  auto chunk = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return chunk;
}

void ChunkChannel::close_sending() {
  std::lock_guard lock(mutex_);
  sending_closed_ = true;
  changed_.notify_all();
}

void ChunkChannel::close_receiving() {
  std::lock_guard lock(mutex_);
  receiving_closed_ = true;
  // Clearing the queue would free the blocks with their recorded bytes intact.
  for (auto& chunk : queue_) secure_zero(chunk.data(), chunk.size());
  queue_.clear();
  changed_.notify_all();
}

void discard_recording_session(RecordingSession& session) {
  // Set before the stream ends, so a receiver that sees the end already finds the flag true.
  session.discarded->store(true);
  std::unique_ptr<ChunkSender> sender;
  {
    auto slot = session.data_slot->lock();
    sender = std::move(*slot);
  }
  // The sender's destructor locks the channel, so it runs after the slot's lock is released.
  sender.reset();
  if (session.handle) session.handle->finish_recording(false);
}

}  // namespace tarnix::desktop
