#pragma once
// The controller's media state, as far as the shell uses it: files staged for
// the page under a token, the running ingest jobs with their cancel flags, and
// the videos being played. The page never sees a path, only a token.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/media/chunk_cache.hpp"
#include "core/media/media_id.hpp"
#include "core/media/media_store.hpp"
#include "core/media/range_read_ahead.hpp"
#include "core/s3/s3_transport.hpp"
#include "core/util/guarded.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/controller/recording_channel.hpp"

namespace tarnix::desktop {

// The store of the open vault with the id and key it was opened for.
struct BoundMediaStore {
  std::shared_ptr<MediaStore> store;
  json::VaultId vault_id;
  VaultKey vault_key;
  // The chunk cache's generation at the bind: reads of this store fill the
  // cache only until the reset that also unbinds the store.
  std::uint64_t chunk_generation = 0;
};

// Whether the bucket holds an object, and when that was learnt.
struct RemotePresence {
  bool present = false;
  std::chrono::steady_clock::time_point learnt;
};

// The object being uploaded and its last reported fraction.
struct UploadProgress {
  MediaId id;
  double fraction = 0;
};

// One HTTP agent for the media objects of one vault, kept until the reset so
// range reads reuse its connections.
struct MediaTransportSlot {
  json::VaultId vault_id;
  std::shared_ptr<S3Transport> transport;
};

class MediaState {
 public:
  // Drops every list staged before and keeps this one; the new token.
  std::uint64_t stage_media_files(std::vector<std::filesystem::path> paths);
  // Removes and returns the list of the token; none when it is not held.
  std::optional<std::vector<std::filesystem::path>> take_staged_media(std::uint64_t token);

  std::pair<std::uint64_t, std::shared_ptr<std::atomic<bool>>> register_ingest_job();
  void unregister_ingest_job(std::uint64_t job);
  // Sets the cancel flag of every registered job.
  void cancel_media_ingests();
  std::size_t ingest_job_count();

  void set_media_playing(const MediaId& id, bool playing);
  bool is_media_playing(const MediaId& id);

  std::set<MediaId> playing_copy();

  // At lock, vault switch and shutdown, in this order: closed set, jobs
  // cancelled, the recording discarded, then under the store's lock closed
  // set again (a bind that held the lock may have cleared it), the read-ahead
  // stopped (until the next bind), the store unbound and the chunk cache
  // reset (a read under way keeps nothing it opens after this), then the
  // headers, bucket answers, staged lists and the media agent let go. The
  // playing set, the upload progress and the worker flag are left as they are.
  void reset_media_state();

  Guarded<std::shared_ptr<const BoundMediaStore>>& store() { return store_; }
  Guarded<MediaHeaderMap>& headers() { return headers_; }
  Guarded<ChunkCache>& chunks() { return chunks_; }
  RangeReadAhead& read_ahead() { return read_ahead_; }
  Guarded<std::map<MediaId, RemotePresence>>& remote_presence() { return remote_presence_; }
  Guarded<std::optional<UploadProgress>>& upload_progress() { return upload_progress_; }
  Guarded<std::optional<MediaTransportSlot>>& transport() { return transport_; }
  std::atomic<bool>& closed() { return closed_; }
  std::atomic<bool>& upload_worker_running() { return upload_worker_running_; }
  Guarded<std::optional<RecordingSession>>& recording() { return recording_; }
  // Held for a whole upload pass: the worker's and a direct one never store
  // (and count) the same object twice.
  std::mutex& upload_pass() { return upload_pass_; }

 private:
  // Tokens and job ids come from this one counter; the first value is 1.
  std::atomic<std::uint64_t> next_id_{0};
  Guarded<std::unordered_map<std::uint64_t, std::vector<std::filesystem::path>>> staged_;
  Guarded<std::unordered_map<std::uint64_t, std::shared_ptr<std::atomic<bool>>>> ingest_jobs_;
  Guarded<std::set<MediaId>> playing_;
  Guarded<std::shared_ptr<const BoundMediaStore>> store_;
  Guarded<MediaHeaderMap> headers_;
  Guarded<ChunkCache> chunks_;
  Guarded<std::map<MediaId, RemotePresence>> remote_presence_;
  Guarded<std::optional<UploadProgress>> upload_progress_;
  Guarded<std::optional<MediaTransportSlot>> transport_;
  Guarded<std::optional<RecordingSession>> recording_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> upload_worker_running_{false};
  std::mutex upload_pass_;
  // Opens chunks into chunks_: ends before it.
  RangeReadAhead read_ahead_;
};

// The MIME type of a video file from its extension and its first bytes:
// "video/webm", "video/mp4", "video/quicktime", or none (also when unreadable).
std::optional<std::string> video_mime_for_path(const std::filesystem::path& path);
// Copies of the paths that name videos, in order.
std::vector<std::filesystem::path> collect_video_paths(const std::vector<std::filesystem::path>& paths);
// The file name of each path as text (invalid UTF-8 replaced); paths without one are skipped.
std::vector<std::string> collect_file_names(const std::vector<std::filesystem::path>& paths);
// The file name of one path as text, none when the path has no file name.
std::optional<std::string> display_file_name(const std::filesystem::path& path);

}  // namespace tarnix::desktop
