#pragma once
// Opens the ranges that follow a range just read, on a thread of its own and
// into the chunk cache. A player reading a video in order (the page's media
// engine asks for one open-ended range after another) then finds its next
// range decrypted while it still receives the last one. Only local object
// files are read ahead: a bucket read is never made on a guess.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/media/chunk_cache.hpp"
#include "core/media/media_id.hpp"
#include "core/media/media_store.hpp"
#include "core/util/guarded.hpp"

namespace tarnix {

class RangeReadAhead {
 public:
  // Chunks first..last of one video, opened into `chunks` while its
  // generation is still `generation` (the one the read that starts the job
  // began in).
  struct Job {
    std::shared_ptr<MediaStore> store;
    std::shared_ptr<const MediaHeader> header;
    Guarded<ChunkCache>* chunks = nullptr;
    std::uint64_t generation = 0;
    MediaId id;
    std::uint64_t first_chunk = 0;
    std::uint64_t last_chunk = 0;
  };

  RangeReadAhead() = default;
  ~RangeReadAhead();  // waits for the running job
  RangeReadAhead(const RangeReadAhead&) = delete;
  RangeReadAhead& operator=(const RangeReadAhead&) = delete;

  // Starts `job`. While a job of the same video runs and `job` starts within
  // its chunks or right after them, that job reads on to `job`'s last chunk
  // instead; any other job is dropped while one is queued or running, or
  // while stopped, and so is a job whose cache has been reset since its read
  // began.
  void start(Job job);
  // Returns once no job has still to open a chunk of `id` in first..last: a
  // read that needs them takes them from the cache instead of opening them
  // again.
  void wait_for(const MediaId& id, std::uint64_t first_chunk, std::uint64_t last_chunk);
  // Drops the queued job, waits for the running one, and takes no new job
  // until resume(): nothing is opened into a cache that is being emptied.
  void stop();
  void resume();
  // Whether it takes no job now (stopped and not resumed since).
  bool stopped();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;  // a job was queued, or the end
  std::condition_variable idle_;  // the current job ended
  std::optional<Job> queued_;
  // The queued or running job's video and chunks, and the first of those
  // not opened yet.
  std::optional<Job> current_;
  std::uint64_t next_chunk_ = 0;
  bool running_ = false;
  bool stopped_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace tarnix
