#include "core/media/range_read_ahead.hpp"

#include <algorithm>
#include <utility>

#include "core/media/media_sources.hpp"
#include "core/media/video_range.hpp"

namespace tarnix {

namespace {

// Chunks opened in one step: a read waiting for some of them waits this long
// at most.
constexpr std::uint64_t kChunksPerStep = 2;

}  // namespace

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
  if (job.chunks->lock()->generation() != job.generation) return;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || ending_) return;
    if (current_) {
      // The player reads on where the running job reads: it reads further.
      if (current_->id == job.id && job.first_chunk >= current_->first_chunk &&
          job.first_chunk <= current_->last_chunk + 1)
        current_->last_chunk = std::max(current_->last_chunk, job.last_chunk);
      return;
    }
    current_ = job;
    current_->store.reset();
    current_->header.reset();
    next_chunk_ = job.first_chunk;
    queued_ = std::move(job);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void RangeReadAhead::wait_for(const MediaId& id, std::uint64_t first_chunk, std::uint64_t last_chunk) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] {
    return !current_ || current_->id != id || current_->last_chunk < first_chunk ||
           current_->first_chunk > last_chunk || next_chunk_ > std::min(last_chunk, current_->last_chunk);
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

bool RangeReadAhead::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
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
    std::optional<LocalMediaSource> source;
    if (auto file = job.store->open_kept_media_file(job.id)) source.emplace(std::move(*file));
    lock.lock();
    // A failure is left to the read that needs these chunks: it meets it again.
    while (source && !stopped_ && !ending_ && next_chunk_ <= current_->last_chunk) {
      const std::uint64_t from = next_chunk_;
      const std::uint64_t to = std::min(from + kChunksPerStep - 1, current_->last_chunk);
      lock.unlock();
      // Fails, keeping nothing, once the cache has been reset since the job's read began.
      const bool opened =
          open_video_chunks(*job.header, *source, {*job.chunks, job.generation}, job.id, from, to)
              .has_value();
      lock.lock();
      if (!opened) break;
      next_chunk_ = to + 1;
      idle_.notify_all();
    }
    running_ = false;
    current_.reset();
    idle_.notify_all();
    lock.unlock();
    source.reset();
    job = {};
    lock.lock();
  }
}

}  // namespace tarnix
