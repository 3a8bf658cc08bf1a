/*
 * Keeps the sealed media objects of one vault as files in one folder, next to an index that says
 * what is local, uploaded or half uploaded. open_media_store has to run first: it reads the index,
 * brings it in line with the files found and saves it. Later calls change the index in memory and
 * write the whole of it out while they hold its lock. Object files are written or deleted before
 * the index is changed, so when a run stops in between, the next open can correct the index from
 * the folder.
 */
#include "core/media/media_store.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include "core/util/text_bytes.hpp"

#include "core/util/private_files.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

// The size test comes first, as the subtraction would wrap for a text shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// With the error code overload a failed lookup counts as no file and does not throw.
bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The index file's content, an empty index when it is missing, damaged or
// larger than the cap; Io for any other read failure.
std::expected<MediaIndex, CoreError> read_index_file(const fs::path& path) {
  auto fd = media_io::open_for_reading(path);
  if (!fd) {
    std::error_code ec;
    // An empty index is returned just when the file is known to be missing. If it exists but
    // cannot be opened the error goes up, because open_media_store saves at its end and would
    // replace a good index with an empty one.
    if (!fs::exists(path, ec) && !ec) return MediaIndex{};
    return std::unexpected(std::move(fd.error()));
  }
  auto size = media_io::file_size(fd->get());
  if (!size) return std::unexpected(std::move(size.error()));
  // Tested before the buffer is allocated. An empty index is refilled from the file names at open,
  // but upload states and access times are gone.
  if (*size > kMaxMediaIndexBytes) return MediaIndex{};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
  if (auto read = media_io::read_exact_at(fd->get(), bytes, 0); !read) return std::unexpected(read.error());
  auto index = read_media_index(bytes);
  if (!index) return MediaIndex{};
  return std::move(*index);
}

// Borrows the descriptor, which has to stay open as long as this object is read from.
class FileInput final : public MediaInput {
 public:
  explicit FileInput(int fd) : fd_(fd) {}
  std::expected<std::size_t, CoreError> read(std::span<std::uint8_t> out) override {
    return media_io::read_some(fd_, out);
  }

 private:
  int fd_;
};

}  // namespace

// A clock set before 1970 gives 0, not a negative time.
std::int64_t media_now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

fs::path media_store_folder(const fs::path& media_root, const json::VaultId& vault_id) {
  return media_root / vault_id.to_lower();
}

// Reads and saves nothing. With no last touch save recorded, the first touch always saves.
MediaStore::MediaStore(fs::path folder, json::VaultId vault_id, MediaIndex index, MediaStoreOptions options)
    : folder_(std::move(folder)),
      vault_id_(vault_id),
      options_(std::move(options)),
      index_(Indexed{std::move(index), std::nullopt}) {}

// Some callers hold the index lock here, so a clock given in the options must not call back into
// the store.
std::int64_t MediaStore::now() const {
  return options_.now ? options_.now() : media_now_millis();
}

fs::path MediaStore::media_file_path(const MediaId& id) const {
  return folder_ / media_object_name(id);
}

// Asks the disk, not the index, so it needs no lock.
bool MediaStore::media_file_exists(const MediaId& id) const {
  return is_plain_file(media_file_path(id));
}

std::expected<media_io::UniqueFd, CoreError> MediaStore::open_media_file(const MediaId& id) const {
  return media_io::open_for_reading(media_file_path(id));
}

// The descriptor is shared through kept_files_, so code that deletes the object's file also has to
// call forget for its id.
std::expected<SharedMediaFile, CoreError> MediaStore::open_kept_media_file(const MediaId& id) const {
  return kept_files_.open(id, media_file_path(id));
}

// Does not lock by itself: callers pass the index while holding its lock, which also keeps two
// saves from writing the same temporary file at once.
std::expected<void, CoreError> MediaStore::save_index(const MediaIndex& index) const {
  const std::string text = encode_media_index_json(index);
  const fs::path temp = folder_ / kMediaIndexTempFile;
  auto fd = media_io::create_private_file(temp, false);
  if (!fd) return std::unexpected(std::move(fd.error()));
  if (auto written = media_io::write_all(fd->get(), text_bytes(text)); !written) return written;
  // Synced before the rename, so that after a power loss the final name does not point to content
  // that never reached the disk.
  if (auto synced = media_io::sync_file(fd->get()); !synced) return synced;
  if (auto closed = fd->close(); !closed) return closed;
  return media_io::rename_durably(temp, folder_ / kMediaIndexFile);
}

// Reads, seals and writes one buffer at a time, so memory use does not grow with the object. The
// object appears under its final name once it is complete, and the result is the stored file's
// length, not the count of bytes read.
std::expected<std::uint64_t, CoreError> MediaStore::write_media_object(
    MediaInput& input, std::span<const std::uint8_t> media_key, const MediaId& id, const MediaMeta& meta,
    const MediaWriteProgress& progress) {
  const fs::path target = media_file_path(id);
  fs::path work = folder_ / (media_id_hex(id) + std::string(kMediaWorkSuffix));

  // Everything up to the rename; on failure the work file is deleted.
  auto write_work_file = [&]() -> std::expected<void, CoreError> {
    auto fd = media_io::create_private_file(work, true);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto sealer = MediaSealer::start(media_key, id, meta);
    if (!sealer) return std::unexpected(std::move(sealer.error()));
    // The output is cleared after each write; otherwise the next flush would write the same bytes
    // again.
    auto flush = [&]() -> std::expected<void, CoreError> {
      auto written = media_io::write_all(fd->get(), sealer->output());
      sealer->output().clear();
      return written;
    };
    if (auto written = flush(); !written) return written;
    SecureBytes buffer(kMediaReadBufferSize);
    std::uint64_t total = 0;
    for (;;) {
      auto count = input.read(buffer);
      if (!count) return std::unexpected(std::move(count.error()));
      // A count of 0 is the end of the input. Shorter reads than the buffer are fine, as just the
      // bytes received are sealed.
      if (*count == 0) break;
      total += *count;
      // Counted while reading, since an input does not tell its length. With a maximum of 100,
      // reads of 60 and 41 fail at the second one, before it is sealed; exactly 100 passes.
      if (total > options_.max_plaintext) return std::unexpected(CoreError(CoreErrorKind::ObjectTooLarge));
      if (auto appended = sealer->append(std::span<const std::uint8_t>(buffer.data(), *count)); !appended)
        return appended;
      if (auto written = flush(); !written) return written;
      // The callback gets the running count of bytes read, and false from it cancels the write
      // like any other failure.
      if (progress && !progress(total)) return std::unexpected(CoreError::other("Cancelled."));
    }
    if (auto finished = sealer->finish(); !finished) return finished;
    if (auto written = flush(); !written) return written;
    // The plaintext length is known once all input is sealed, so it is written back into its place
    // near the content already on disk.
    const auto field = sealer->length_field();
    if (auto written = media_io::write_all_at(fd->get(), field, kMediaPlaintextLengthOffset); !written)
      return written;
    if (auto synced = media_io::sync_file(fd->get()); !synced) return synced;
    if (auto closed = fd->close(); !closed) return closed;
    return media_io::rename_durably(work, target);
  };
  // The descriptor is closed by now, as it belonged to the lambda. A failed delete is ignored so
  // the first error is reported; the next open removes the leftover.
  if (auto written = write_work_file(); !written) {
    std::error_code ignored;
    fs::remove(work, ignored);
    return std::unexpected(std::move(written.error()));
  }

  std::error_code ec;
  const std::uint64_t size = fs::file_size(target, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  // Locked after the long write, so other index users do not wait for it. Writing an existing id
  // again replaces its entry: it counts as not uploaded and loses its pending upload.
  auto index = index_.lock();
  index->index.entries.insert_or_assign(media_id_hex(id), MediaEntry{size, false, true, now(), std::nullopt});
  if (auto saved = save_index(index->index); !saved) return std::unexpected(std::move(saved.error()));
  return size;
}

std::expected<std::uint64_t, CoreError> MediaStore::import_media_file(const fs::path& path,
                                                                      std::span<const std::uint8_t> media_key,
                                                                      const MediaId& id,
                                                                      const MediaMeta& meta,
                                                                      const MediaWriteProgress& progress) {
  auto fd = media_io::open_for_reading(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto size = media_io::file_size(fd->get());
  if (!size) return std::unexpected(std::move(size.error()));
  // Refuses a large file before any work. write_media_object counts again, because the file may
  // grow while it is read.
  if (*size > options_.max_plaintext) return std::unexpected(CoreError(CoreErrorKind::ObjectTooLarge));
  FileInput input(fd->get());
  return write_media_object(input, media_key, id, meta, progress);
}

// Returns a copy, which stays valid after the lock is released.
std::optional<MediaEntry> MediaStore::get_media_entry(const MediaId& id) const {
  auto index = index_.lock();
  const auto found = index->index.entries.find(media_id_hex(id));
  if (found == index->index.entries.end()) return std::nullopt;
  return found->second;
}

void MediaStore::touch_media_entry(const MediaId& id) {
  const std::int64_t time = now();
  auto index = index_.lock();
  const auto found = index->index.entries.find(media_id_hex(id));
  if (found != index->index.entries.end()) found->second.last_access = time;
  // The new time stays in memory and is written by a later save. A clock that went backwards saves
  // at once, since otherwise touches would go unsaved until it caught up.
  if (index->last_touch_save && time - *index->last_touch_save < kMediaTouchSaveInterval &&
      time >= *index->last_touch_save)
    return;
  // Set before the save and whatever its result, so a failed save is not tried again on each
  // touch.
  index->last_touch_save = time;
  (void)save_index(index->index);
}

std::expected<void, CoreError> MediaStore::mark_media_uploaded(const MediaId& id, std::uint64_t size) {
  const bool exists = media_file_exists(id);
  auto index = index_.lock();
  // The given size is used for a new entry alone; an existing one keeps its recorded size and
  // access time and has its flags set below.
  auto [entry, created] =
      index->index.entries.try_emplace(media_id_hex(id), MediaEntry{size, true, exists, now(), std::nullopt});
  entry->second.uploaded = true;
  entry->second.upload.reset();
  entry->second.local = exists;
  return save_index(index->index);
}

// An empty optional clears the pending upload. An unknown id adds no entry, though the index is
// still saved.
std::expected<void, CoreError> MediaStore::update_media_entry(const MediaId& id,
                                                              std::optional<PendingUpload> upload) {
  auto index = index_.lock();
  const auto found = index->index.entries.find(media_id_hex(id));
  if (found != index->index.entries.end()) found->second.upload = std::move(upload);
  return save_index(index->index);
}

std::expected<void, CoreError> MediaStore::remove_media_object(const MediaId& id) {
  kept_files_.forget(id);
  std::error_code ec;
  // Deleted before the entry is erased: if the entry went first and the run stopped, the next open
  // would find the file and list it again as not uploaded.
  fs::remove(media_file_path(id), ec);  // a missing file is no error
  if (ec) return std::unexpected(CoreError::io(ec));
  auto index = index_.lock();
  index->index.entries.erase(media_id_hex(id));
  return save_index(index->index);
}

// Adds up the recorded sizes; the files are not measured.
std::uint64_t MediaStore::local_media_bytes() const {
  auto index = index_.lock();
  std::uint64_t total = 0;
  for (const auto& [key, entry] : index->index.entries)
    if (entry.local) total += entry.size;
  return total;
}

std::vector<MediaId> MediaStore::list_pending_uploads() const {
  auto index = index_.lock();
  std::vector<MediaId> ids;
  for (const auto& [key, entry] : index->index.entries) {
    // Entries without a started upload are included too, as long as they are local and not
    // uploaded.
    if (!entry.local || entry.uploaded) continue;
    if (const auto id = parse_media_id(key)) ids.push_back(*id);
  }
  return ids;
}

// Works in three steps: collect candidates under the lock, delete files without it, then lock
// again to mark them as not local. The entries stay, as the bucket still holds the objects.
std::expected<std::vector<MediaId>, CoreError> MediaStore::evict_uploaded_media(
    std::uint64_t limit, const std::set<MediaId>& playing) {
  struct Candidate {
    MediaId id;
    std::uint64_t size;
    std::int64_t last_access;
  };
  std::vector<Candidate> candidates;
  {
    auto index = index_.lock();
    for (const auto& [key, entry] : index->index.entries) {
      const auto id = parse_media_id(key);
      // A file not marked as uploaded may be the sole copy, so it is never a candidate.
      if (!id || !entry.uploaded || !entry.local || playing.contains(*id)) continue;
      candidates.push_back({*id, entry.size, entry.last_access});
    }
  }
  // Least recently used first; equal times keep the ascending id order of the map.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.last_access < b.last_access; });
  // Takes the index lock itself, so the block above must have released it. Files that cannot be
  // evicted count too, so the total may stay above the limit.
  std::uint64_t total = local_media_bytes();
  std::vector<MediaId> removed;
  for (const Candidate& candidate : candidates) {
    // With limit 100 and candidates of 60, 50 and 40 bytes making up a total of 150, the first
    // deletion leaves 90 and the loop stops.
    if (total <= limit) break;
    kept_files_.forget(candidate.id);
    std::error_code ec;
    fs::remove(media_file_path(candidate.id), ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    removed.push_back(candidate.id);
    // Stops at 0, as an entry's size may have changed since it was collected and the subtraction
    // would wrap.
    total = total > candidate.size ? total - candidate.size : 0;
  }
  if (!removed.empty()) {
    auto index = index_.lock();
    for (const MediaId& id : removed) {
      // Looked up again because an entry may have been removed while the lock was free.
      const auto found = index->index.entries.find(media_id_hex(id));
      if (found != index->index.entries.end()) found->second.local = false;
    }
    if (auto saved = save_index(index->index); !saved) return std::unexpected(std::move(saved.error()));
  }
  return removed;
}

MediaIndex MediaStore::index_snapshot() const {
  return index_.lock()->index;
}

std::expected<std::shared_ptr<MediaStore>, CoreError> open_media_store(const fs::path& media_root,
                                                                       const json::VaultId& vault_id,
                                                                       MediaStoreOptions options) {
  const fs::path folder = media_store_folder(media_root, vault_id);
  std::error_code ec = create_private_folders(folder);
  if (ec) return std::unexpected(CoreError::io(ec));
  auto index = read_index_file(folder / kMediaIndexFile);
  if (!index) return std::unexpected(std::move(index.error()));
  // Starts with an empty index; the one read from disk is completed locally and moved in at the
  // end. Until then the store serves for its clock and its file checks.
  auto store = std::make_shared<MediaStore>(folder, vault_id, MediaIndex{}, std::move(options));
  const std::int64_t now = store->now();

  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Work files are left by writes that were cut short. A write still running in this folder
    // would lose its file here, so opening must not overlap one.
    if (ends_with(name, kMediaWorkSuffix)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
      continue;
    }
    const auto id = parse_media_file_name(name);
    if (!id) continue;
    std::error_code size_ec;
    const std::uint64_t size = it->file_size(size_ec);
    if (size_ec) continue;
    // Known entries are kept as they are. A file without one is added as not uploaded, which makes
    // list_pending_uploads return it.
    index->entries.try_emplace(media_id_hex(*id), MediaEntry{size, false, true, now, std::nullopt});
  }
  // Keys that are not ids never name a file (they could hold path characters).
  for (auto& [key, entry] : index->entries) {
    const auto id = parse_media_id(key);
    // The saved flag is replaced by what is on disk. An entry whose file is gone stays, as its
    // object may still be in the bucket.
    entry.local = id && store->media_file_exists(*id);
  }

  auto locked = store->index_.lock();
  locked->index = std::move(*index);
  // Saved right away so the file agrees with the folder; if that fails, no store is returned.
  if (auto saved = store->save_index(locked->index); !saved) return std::unexpected(std::move(saved.error()));
  return store;
}

}  // namespace tarnix
