#pragma once
// The media store of one vault on this device: a folder of ".tarnixmedia"
// objects and "media-index.json", which records each object's size, whether
// it reached the bucket, whether its file is here, when it was last read and
// how far an unfinished multipart upload has come.
//
// Every file is written privately (0600) through a work file that is flushed
// and renamed, and the folder is flushed after each rename. The index is
// rewritten whole under the store's lock after every change.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/json/vault_id.hpp"
#include "core/media/kept_media_files.hpp"
#include "core/media/media_file_io.hpp"
#include "core/media/media_format.hpp"
#include "core/media/media_id.hpp"
#include "core/media/media_index.hpp"
#include "core/util/guarded.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

inline constexpr std::string_view kMediaIndexFile = "media-index.json";
inline constexpr std::string_view kMediaIndexTempFile = "media-index.json.tmp";
inline constexpr std::string_view kMediaWorkSuffix = ".partial";
// The largest index file read. An index of 2 GiB of objects has at most a few
// thousand entries (well under 1 MiB); a bigger file is treated as damaged and
// rebuilt from the object files.
inline constexpr std::uint64_t kMaxMediaIndexBytes = 16 * 1024 * 1024;
// Bytes taken from the input per read while writing an object.
inline constexpr std::size_t kMediaReadBufferSize = 1'048'576;
// Playback touches an entry for every range it serves. lastAccess only orders
// eviction, so a touch saves the index at most this often (in milliseconds);
// in between the new time waits in memory for the next save of any change.
inline constexpr std::int64_t kMediaTouchSaveInterval = 30'000;

// Milliseconds since 1970-01-01 UTC (0 before it).
using MediaWallClock = std::function<std::int64_t()>;
std::int64_t media_now_millis();

struct MediaStoreOptions {
  MediaWallClock now;  // default: the system clock
  // The most plaintext one object may hold; only tests lower it.
  std::uint64_t max_plaintext = kMaxMediaPlaintext;
};

// Plaintext handed to write_media_object.
class MediaInput {
 public:
  virtual ~MediaInput() = default;
  // Up to out.size() bytes; 0 at the end of the input.
  virtual std::expected<std::size_t, CoreError> read(std::span<std::uint8_t> out) = 0;
};

// Gets the plaintext bytes read so far; answering false cancels the write.
using MediaWriteProgress = std::function<bool(std::uint64_t)>;

class MediaStore {
 public:
  MediaStore(std::filesystem::path folder, json::VaultId vault_id, MediaIndex index,
             MediaStoreOptions options);
  MediaStore(const MediaStore&) = delete;
  MediaStore& operator=(const MediaStore&) = delete;

  const std::filesystem::path& folder() const noexcept { return folder_; }
  const json::VaultId& vault_id() const noexcept { return vault_id_; }

  std::filesystem::path media_file_path(const MediaId& id) const;
  bool media_file_exists(const MediaId& id) const;
  std::expected<media_io::UniqueFd, CoreError> open_media_file(const MediaId& id) const;
  // The object file of `id` for range reads, kept open from one read to the
  // next (see KeptMediaFiles); removing or evicting the object closes it.
  std::expected<SharedMediaFile, CoreError> open_kept_media_file(const MediaId& id) const;

  // Seals the input into a new object; gives the stored file's size.
  std::expected<std::uint64_t, CoreError> write_media_object(MediaInput& input,
                                                             std::span<const std::uint8_t> media_key,
                                                             const MediaId& id, const MediaMeta& meta,
                                                             const MediaWriteProgress& progress);
  std::expected<std::uint64_t, CoreError> import_media_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> media_key,
                                                            const MediaId& id, const MediaMeta& meta,
                                                            const MediaWriteProgress& progress);

  std::optional<MediaEntry> get_media_entry(const MediaId& id) const;
  // Moves lastAccess to now; saves the index when the last touch save is
  // older than kMediaTouchSaveInterval. Never fails.
  void touch_media_entry(const MediaId& id);
  std::expected<void, CoreError> mark_media_uploaded(const MediaId& id, std::uint64_t size);
  std::expected<void, CoreError> update_media_entry(const MediaId& id, std::optional<PendingUpload> upload);
  std::expected<void, CoreError> remove_media_object(const MediaId& id);
  std::uint64_t local_media_bytes() const;
  std::vector<MediaId> list_pending_uploads() const;
  // Drops local copies of uploaded objects, least recently read first, until
  // the local copies take at most `limit` bytes; objects in `playing` stay.
  std::expected<std::vector<MediaId>, CoreError> evict_uploaded_media(std::uint64_t limit,
                                                                      const std::set<MediaId>& playing);

  // A copy of the whole index (tests and diagnostics).
  MediaIndex index_snapshot() const;

 private:
  friend std::expected<std::shared_ptr<MediaStore>, CoreError> open_media_store(const std::filesystem::path&,
                                                                                const json::VaultId&,
                                                                                MediaStoreOptions);
  std::int64_t now() const;
  // Writes the index file; the caller holds the index lock.
  std::expected<void, CoreError> save_index(const MediaIndex& index) const;

  std::filesystem::path folder_;
  json::VaultId vault_id_;
  MediaStoreOptions options_;
  struct Indexed {
    MediaIndex index;
    std::optional<std::int64_t> last_touch_save;  // wall time of the last save made by a touch
  };
  mutable Guarded<Indexed> index_;
  mutable KeptMediaFiles kept_files_;
};

// Opens (creating when needed) the store of a vault under `media_root`: work
// files are deleted, objects without an entry are entered, every entry's
// `local` is checked against the folder, and the index is saved.
std::expected<std::shared_ptr<MediaStore>, CoreError> open_media_store(
    const std::filesystem::path& media_root, const json::VaultId& vault_id, MediaStoreOptions options = {});

// The folder of a vault's store under the media root.
std::filesystem::path media_store_folder(const std::filesystem::path& media_root,
                                         const json::VaultId& vault_id);

}  // namespace tarnix
