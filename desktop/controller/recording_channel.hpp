#pragma once
// The recorded stream's way from the recorder's thread to the thread that
// seals it: a channel of at most 64 blocks. The stream ends when the sending
// end is dropped; a block sent after the receiver is gone is dropped.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/util/guarded.hpp"
#include "platform/base/services.hpp"

namespace tarnix::desktop {

class ChunkChannel {
 public:
  static constexpr std::size_t kCapacity = 64;

  // Waits while the channel is full; false when the receiver is gone.
  bool send(std::vector<std::uint8_t> chunk);
  // The next block; none once the sending end is gone and nothing is queued.
  std::optional<std::vector<std::uint8_t>> receive();
  void close_sending();
  void close_receiving();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
};

// The sending end; dropping it ends the stream.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
  ~ChunkSender() { channel_->close_sending(); }
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;
  bool send(std::vector<std::uint8_t> chunk) { return channel_->send(std::move(chunk)); }

 private:
  std::shared_ptr<ChunkChannel> channel_;
};

using DataSlot = Guarded<std::unique_ptr<ChunkSender>>;

// The one open camera recording.
struct RecordingSession {
  std::shared_ptr<platform::RecordingHandle> handle;
  std::shared_ptr<DataSlot> data_slot;  // empty until the recording starts
  std::shared_ptr<std::atomic<bool>> discarded;
};

// Marks the session discarded, ends its stream and lets the recorder finish
// without keeping anything.
void discard_recording_session(RecordingSession& session);

}  // namespace tarnix::desktop
