/*
 * Records camera video into the vault's media store while it is being captured. Opening a session
 * wires the recorder's callbacks to a shared data slot and a discard flag; starting puts a
 * channel's sender into that slot and detaches a thread that writes the channel's blocks to the
 * store. Completion empties the slot, and the thread then either announces the stored video or
 * removes it. A session must be opened before it is started, and the callbacks and thread share
 * its state by shared pointers, so they can outlive it.
 */
#include "desktop/controller/media_recording.hpp"

#include <pthread.h>

#include <cstdio>
#include <ctime>
#include <thread>

#include "core/json/base64.hpp"
#include "core/media/media_format.hpp"
#include "core/util/secure.hpp"
#include "desktop/controller/media_uploads.hpp"
#include "desktop/controller/media_vault.hpp"
#include "platform/base/errors.hpp"

namespace tarnix::desktop {

namespace {

void send_event(const std::shared_ptr<UiPort>& ui, json::Object event) {
  if (ui) ui->send_media_event(json::Value(std::move(event)));
}

// The record-ingest thread's input: the blocks of the channel, one after
// another; each consumed block is wiped.
class RecordingChunkReader final : public MediaInput {
 public:
  explicit RecordingChunkReader(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
  // The last block may be partly unread or not yet replaced, so it is wiped here.
  ~RecordingChunkReader() override {
    secure_zero(current_.data(), current_.size());
    channel_->close_receiving();
  }
  RecordingChunkReader(const RecordingChunkReader&) = delete;
  RecordingChunkReader& operator=(const RecordingChunkReader&) = delete;

  std::expected<std::size_t, CoreError> read(std::span<std::uint8_t> out) override {
    // A loop rather than a single test: an empty block would otherwise return 0, which is also the
    // answer for the end of the input.
    while (position_ >= current_.size()) {
      auto next = channel_->receive();
      if (!next) return 0;
      // Wiped before the assignment, which gives up the old buffer and with it the chance to clear
      // it.
      secure_zero(current_.data(), current_.size());
      current_ = std::move(*next);
      position_ = 0;
    }
    // One read never spans two blocks: a 10-byte block read through a 4-byte buffer gives 4, 4 and
    // 2.
    const std::size_t count = std::min(out.size(), current_.size() - position_);
    std::copy_n(current_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count;
  }

 private:
  std::shared_ptr<ChunkChannel> channel_;
  std::vector<std::uint8_t> current_;
  std::size_t position_ = 0;
};

// Holds what the detached thread needs by value or shared pointer, so the thread does not depend
// on the session staying open.
struct RecordIngestJob {
  std::shared_ptr<ChunkChannel> channel;
  MediaMeta meta;
  std::string title;
  std::shared_ptr<MediaStore> store;
  std::shared_ptr<std::atomic<bool>> discarded;
  std::shared_ptr<Controller> controller;
  SecureBytes key;
  MediaId id;
};

void run_record_ingest(RecordIngestJob job) {
  bool stays = false;
  {
    // The inner scope ends the reader, wiping its block and closing the receiving end, before the
    // outcome is handled.
    RecordingChunkReader reader(job.channel);
    auto written = job.store->write_media_object(reader, job.key, job.id, job.meta,
                                                 [&job](std::uint64_t) { return !job.discarded->load(); });
    // The flag is read again because it may have been set after the last progress call, when the
    // write itself succeeded.
    stays = written && !job.discarded->load();
  }
  secure_zero(job.key.data(), job.key.size());
  const auto& ui = job.controller->services().ui;
  json::Object event;
  if (stays) {
    // The error_code form does not throw on a failed lookup; an exception leaving this thread
    // would end the process. The size is then given as 0.
    std::error_code error;
    const auto size = std::filesystem::file_size(job.store->media_file_path(job.id), error);
    ensure_media_upload_worker(job.controller);
    json::Object info;
    info.emplace("id", json::Value(media_id_hex(job.id)));
    info.emplace("name", json::Value(job.title));
    info.emplace("mime", json::Value("video/mp4"));
    info.emplace("size", json::Value(static_cast<std::uint64_t>(error ? 0 : size)));
    event.emplace("kind", json::Value("recorded"));
    event.emplace("info", json::Value(std::move(info)));
  } else {
    (void)job.store->remove_media_object(job.id);
    // Sent for a failed write as well as for a discarded recording.
    event.emplace("kind", json::Value("record-discarded"));
  }
  send_event(ui, std::move(event));
}

platform::RecordingCallbacks make_callbacks(const std::shared_ptr<UiPort>& ui,
                                            const std::shared_ptr<DataSlot>& slot,
                                            const std::shared_ptr<std::atomic<bool>>& discarded) {
  platform::RecordingCallbacks callbacks;
  callbacks.on_preview_frame = [ui](std::vector<std::uint8_t> frame) {
    json::Object event;
    event.emplace("kind", json::Value("record-preview"));
    event.emplace("frame", json::Value("data:image/jpeg;base64," + json::encode_base64(frame)));
    send_event(ui, std::move(event));
  };
  // The slot stays locked during the send, so the sender cannot be swapped or removed midway. With
  // no sender, before the start or after completion, the block is wiped and dropped.
  callbacks.on_data = [slot](std::vector<std::uint8_t> block) {
    auto sender = slot->lock();
    if (*sender) {
      (void)(*sender)->send(std::move(block));
    } else {
      secure_zero(block.data(), block.size());
    }
  };
  callbacks.on_complete = [slot, discarded](std::optional<std::string> failure) {
    // Set before the sender is released, so an ingest that finishes because of that release
    // already finds the flag.
    if (failure) discarded->store(true);
    // Declared outside the locked scope so that the sender is destroyed after the slot is
    // unlocked.
    std::unique_ptr<ChunkSender> sender;
    {
      auto held = slot->lock();
      sender = std::move(*held);
    }
  };
  callbacks.on_error = [ui](std::string message) {
    json::Object event;
    event.emplace("kind", json::Value("record-error"));
    event.emplace("message", json::Value(std::move(message)));
    send_event(ui, std::move(event));
  };
  return callbacks;
}

}  // namespace

std::string recording_title(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm fields{};
  // Falls back to UTC when the local time cannot be had or its offset reaches 26 hours (93600
  // seconds) either way.
  if (localtime_r(&seconds, &fields) == nullptr || fields.tm_gmtoff > 93599 || fields.tm_gmtoff < -93599) {
    gmtime_r(&seconds, &fields);
  }
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as "2024-03". Dots separate the
  // time's parts.
  std::snprintf(text, sizeof text, "Recording %04d-%02d-%02d %02d.%02d.%02d.mp4", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

std::expected<void, std::string> open_recording_session(const std::shared_ptr<Controller>& controller) {
  if (auto store = open_media_store_for_vault(*controller); !store) {
    return std::unexpected(media_error_message(store.error()));
  }
  // An earlier session is discarded, not kept. This comes after the store check, so a vault
  // without a usable store leaves that session running.
  stop_recording(*controller, false);
  const auto& recorder = controller->services().recorder;
  if (!recorder)
    return std::unexpected(std::string("Video recording is not available on this platform yet."));
  // The slot starts empty: blocks arriving before start_camera_recording fills it are wiped.
  auto slot = std::make_shared<DataSlot>();
  auto discarded = std::make_shared<std::atomic<bool>>(false);
  auto handle = recorder->open_video_recording(make_callbacks(controller->services().ui, slot, discarded));
  if (!handle) return std::unexpected(platform::display_platform_error(handle.error()));
  // A session opened meanwhile by another call is dropped unfinished.
  *controller->media().recording().lock() = RecordingSession{std::move(*handle), slot, discarded};
  return {};
}

std::expected<void, std::string> start_camera_recording(const std::shared_ptr<Controller>& controller) {
  auto bound = bind_media_store(*controller);
  if (!bound) return std::unexpected(media_error_message(bound.error()));
  // Held until the function returns, so stop_recording cannot take the session away while it is
  // being started.
  auto recording = controller->media().recording().lock();
  if (!*recording) return std::unexpected(std::string(kCameraNotOpen));
  RecordingSession& session = **recording;
  auto channel = std::make_shared<ChunkChannel>();
  {
    // Declared before the lock, so it is destroyed after it: an earlier sender goes away with the
    // slot already unlocked.
    std::unique_ptr<ChunkSender> earlier;
    auto slot = session.data_slot->lock();
    earlier = std::move(*slot);
    *slot = std::make_unique<ChunkSender>(channel);
  }
  const MediaId id = new_media_id();
  std::string title = recording_title(std::chrono::system_clock::now());
  // Shares the session's discard flag, which lets a discard stop the write already under way.
  RecordIngestJob job{channel,
                      MediaMeta{"video/mp4", title},
                      title,
                      (*bound)->store,
                      session.discarded,
                      controller,
                      derive_media_key((*bound)->vault_key, (*bound)->vault_id, id),
                      id};
  try {
    std::thread ingest([job = std::move(job)]() mutable {
      // Linux allows 15 characters and a terminating zero for a thread name; this one uses all 15.
      pthread_setname_np(pthread_self(), "tarnix-record-i");
      run_record_ingest(std::move(job));
    });
    ingest.detach();
  } catch (const std::system_error& error) {
    // The job (the receiving end) is gone: blocks sent now are dropped.
    channel->close_receiving();
    return std::unexpected(std::string(error.what()));
  }
  // Called last, with sender and ingest thread in place, so the first blocks are not dropped.
  session.handle->start_recording();
  return {};
}

void stop_recording(Controller& controller, bool keep) {
  // Without a session this does nothing, so callers need not check first. Otherwise the session is
  // moved out and the slot reset, and a second stop finds nothing to finish.
  auto recording = controller.media().recording().lock();
  if (!*recording) return;
  RecordingSession session = std::move(**recording);
  recording->reset();
  if (!keep) {
    discard_recording_session(session);
    return;
  }
  session.handle->finish_recording(true);
}

}  // namespace tarnix::desktop
