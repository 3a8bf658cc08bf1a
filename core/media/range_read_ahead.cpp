#include "core/media/range_read_ahead.hpp"

#include <utility>

#include "core/media/media_sources.hpp"
#include "core/media/video_range.hpp"

namespace tarnix {

RangeReadAhead::~RangeReadAhead() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    queued_.reset();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RangeReadAhead::start(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || ending_ || current_) return;
    current_ = job;
    current_->store.reset();
    current_->header.reset();
    queued_ = std::move(job);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void RangeReadAhead::wait_for(const MediaId& id, std::uint64_t first_chunk, std::uint64_t last_chunk) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] {
    return !current_ || current_->id != id || current_->last_chunk < first_chunk ||
           current_->first_chunk > last_chunk;
  });
}

void RangeReadAhead::stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  if (queued_) {
    queued_.reset();
    current_.reset();
    idle_.notify_all();
  }
  idle_.wait(lock, [&] { return !running_; });
}

void RangeReadAhead::resume() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

void RangeReadAhead::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return ending_ || queued_; });
    if (ending_) return;
    Job job = std::move(*queued_);
    queued_.reset();
    running_ = true;
    lock.unlock();
    // A failure is left to the read that needs these chunks: it meets it again.
    if (auto file = job.store->open_kept_media_file(job.id)) {
      LocalMediaSource source(std::move(*file));
      (void)open_video_chunks(*job.header, source, *job.chunks, job.id, job.first_chunk, job.last_chunk);
    }
    job = {};
    lock.lock();
    running_ = false;
    current_.reset();
    idle_.notify_all();
  }
}

}  // namespace tarnix
