#include "core/sync/own_changes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include "core/labels.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/inline_attachments.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/object_prefetch.hpp"
#include "core/sync/push.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/util/private_files.hpp"
#include "core/util/text_bytes.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kBasePrefix = "base ";
constexpr std::string_view kNoCursorTie = "none";
// Where the version before kept the log, in the sync cache; it is dropped.
constexpr std::string_view kCachedLogName = "own-changes";

std::string id_lines(const std::vector<std::string>& ids) {
  std::string text;
  text.reserve(ids.size() * (kObjectIdLength + 1));
  for (const std::string& id : ids) text.append(id).push_back('\n');
  return text;
}

std::string log_text(std::string_view tie, const std::vector<std::string>& ids) {
  std::string text(kBasePrefix);
  text.append(tie).push_back('\n');
  return text + id_lines(ids);
}

CoreError errno_error() {
  return CoreError::io(std::error_code(errno, std::generic_category()));
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The log as it lies on disk: none when there is no file; damaged when it is
// no plain file of ours (a symbolic link, a folder) or larger than the limit.
struct LogRead {
  bool present = false;
  bool damaged = false;
  std::string text;
};

LogRead read_log_file(const std::filesystem::path& path) {
  LogRead out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    out.present = errno != ENOENT;
    out.damaged = out.present;
    return out;
  }
  out.present = true;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > kOwnChangesFileLimit) {
    ::close(fd);
    out.damaged = true;
    return out;
  }
  out.text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < out.text.size()) {
    const ssize_t n = ::read(fd, out.text.data() + got, out.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.text.resize(got);
  return out;
}

// The noted ids when the text is a log written under `tie`, else none.
std::optional<std::vector<std::string>> parse_log(std::string_view text, std::string_view tie) {
  const std::size_t header_end = text.find('\n');
  if (header_end == std::string_view::npos) return std::nullopt;
  const std::string_view header = text.substr(0, header_end);
  if (!header.starts_with(kBasePrefix) || header.substr(kBasePrefix.size()) != tie) return std::nullopt;
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  std::string_view rest = text.substr(header_end + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A line cut short by a crash, or any other text, is no id and is skipped.
    if (is_object_id(line) && seen.emplace(line).second) ids.emplace_back(line);
  }
  return ids;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::expected<void, CoreError> replace_log(const std::filesystem::path& path, std::string_view tie,
                                           const std::vector<std::string>& ids) {
  if (ids.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    return {};
  }
  // A new file, renamed over the old one: never written through a link.
  return write_cache_file(path, text_bytes(log_text(tie, ids)));
}

std::expected<void, CoreError> append_to_log(const std::filesystem::path& path, std::string_view tie,
                                             const std::vector<std::string>& ids) {
  if (std::error_code ec = create_private_folders(path.parent_path()); ec)
    return std::unexpected(CoreError::io(ec));
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) return std::unexpected(errno_error());
    return replace_log(path, tie, ids);
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok && (info.st_mode & 07777) != kPrivateFileMode) ok = ::fchmod(fd, kPrivateFileMode) == 0;
  std::string text;
  if (ok && info.st_size > 0) {
    // A line cut short by a crash must not swallow the first id written now.
    char last = '\n';
    ok = ::pread(fd, &last, 1, info.st_size - 1) == 1;
    if (last != '\n') text.push_back('\n');
  }
  text += id_lines(ids);
  // No fsync: the log has to outlive the process, which the page cache does.
  // A crash of the whole system may lose the last ids; those records then
  // count as another device's edits, as without the log.
  ok = ok && write_all(fd, text);
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed) return std::unexpected(CoreError::io("could not write " + path.filename().string()));
  return {};
}

// A read that failed for the bucket's or the network's sake: the run cannot
// go on either. Any other failure is the record's own.
bool is_bucket_failure(const CoreError& error) {
  switch (error.kind) {
    case CoreErrorKind::Network:
    case CoreErrorKind::S3HttpFailure:
    case CoreErrorKind::S3Unauthorized:
    case CoreErrorKind::S3BucketNotFound:
    case CoreErrorKind::S3InvalidXml:
      return true;
    default:
      return false;
  }
}

// What the lost run's push made of the record as its cursor's step.
struct TakenRecord {
  std::string note_id;
  std::vector<std::string> parents;
  std::optional<std::string> digest;  // none for a deletion
};

// A record taken, forgotten (none), or a read failure that ends the take.
using TakeStep = std::expected<std::optional<TakenRecord>, CoreError>;

// Wipes a decoded record's note text when the step ends.
struct RecordWipe {
  ChangeRecord& record;
  ~RecordWipe() {
    if (record.note) wipe_note(*record.note);
  }
};

class OwnRecordTaker {
 public:
  OwnRecordTaker(const SyncContext& context, const NotebookState& state, const SyncCursor& cursor)
      : context_(context), cursor_(cursor) {
    for (const Note& note : state.notes)
      if (note.id) local_.emplace(*note.id, &note);
  }

  TakeStep take(const std::string& change_id, ObjectPrefetch* ahead) {
    // Each record has an allowance of its own: one record never uses up another's.
    std::uint64_t byte_allowance = context_.budgets.bytes;
    std::optional<PrefetchedObject> fetched = ahead ? ahead->take(change_id) : std::nullopt;
    auto plaintext = fetched ? finish_prefetched_object(context_, std::move(*fetched),
                                                        labels::kSyncChangeLabel, change_id, byte_allowance)
                             : fetch_sync_object(context_, change_object_name(change_id),
                                                 labels::kSyncChangeLabel, change_id, kChangeObjectLimit,
                                                 /*read_cache=*/true, byte_allowance);
    if (!plaintext) return forgotten_unless_bucket_failed(std::move(plaintext.error()));
    auto record = parse_change_record(*plaintext);
    if (!record) return std::nullopt;
    RecordWipe wipe{*record};

    const auto known = cursor_.notes.find(record->note_id);
    const SyncVersion* version = known != cursor_.notes.end() ? &known->second : nullptr;
    TakenRecord taken{record->note_id, change_parent_ids(*record), std::nullopt};
    if (taken.parents != version_heads(version)) return std::nullopt;  // made on another version
    const auto local = local_.find(record->note_id);
    if (!record->note) {
      // A deletion the device made: the note it deleted is gone from it.
      if (!version || local != local_.end()) return std::nullopt;
      return taken;
    }
    if (local == local_.end()) {
      // A new note the notebook lacks: the notebook may be a copy older than
      // the note. It is left to the pull.
      if (!version) return std::nullopt;
      // An edit of a note the stored cursor knows: the notebook the record
      // was made from held the note, and so did every notebook beside this
      // cursor before it, since a note once gone never comes back but through
      // a pull, which moves the cursor. The device has deleted it since: its
      // deletion builds on the record.
    } else {
      const Note& held = *local->second;
      // The device still holds the record's text: its own push makes the same record.
      const std::optional<SyncVersion> previous =
          version ? std::optional<SyncVersion>(*version) : std::nullopt;
      auto planned = plan_note_change(context_, held, previous);
      if (!planned) return std::nullopt;
      if (*planned && (*planned)->record.object_id == change_id) {
        taken.digest = std::move((*planned)->digest);
        return taken;
      }
      // Or a later edit of it: the record's own version then is the parent.
      if (held.updated <= record->note->updated) return std::nullopt;
    }
    std::uint64_t plaintext_allowance = context_.budgets.plaintext;
    auto restored = inline_note_attachments(context_, *record->note, byte_allowance, plaintext_allowance);
    if (!restored) return forgotten_unless_bucket_failed(std::move(restored.error()));
    restored->id = record->note_id;
    auto digest = note_sync_digest(*restored);
    wipe_note(*restored);
    if (!digest) return std::nullopt;
    taken.digest = std::move(*digest);
    return taken;
  }

 private:
  static TakeStep forgotten_unless_bucket_failed(CoreError error) {
    if (is_bucket_failure(error)) return std::unexpected(std::move(error));
    return std::nullopt;
  }

  const SyncContext& context_;
  const SyncCursor& cursor_;
  std::map<std::string, const Note*, std::less<>> local_;
};

}  // namespace

std::string own_changes_tie(const std::optional<SyncCursor>& stored) {
  if (!stored) return std::string(kNoCursorTie);
  std::string text;
  write_sync_cursor_json(*stored, text);
  return sha256_hex(text);
}

const std::string& OwnChangesTie::text() const {
  if (!text_) text_ = own_changes_tie(stored_);
  return *text_;
}

std::optional<std::filesystem::path> own_changes_path(const SyncContext& context) {
  if (!context.own_changes_folder) return std::nullopt;
  return *context.own_changes_folder / context.vault_id.to_lower();
}

std::vector<std::string> read_own_changes(const SyncContext& context, std::string_view tie) {
  const auto path = own_changes_path(context);
  if (!path) return {};
  const LogRead read = read_log_file(*path);
  if (!read.present || read.damaged) return {};
  return parse_log(read.text, tie).value_or(std::vector<std::string>{});
}

std::expected<void, CoreError> note_own_changes(const SyncContext& context, const OwnChangesTie& tie,
                                                const std::vector<std::string>& change_ids) {
  const auto path = own_changes_path(context);
  if (!path || change_ids.empty()) return {};
  return append_to_log(*path, tie.text(), change_ids);
}

std::expected<void, CoreError> take_own_changes(const SyncContext& context, const OwnChangesTie& tie,
                                                const NotebookState& state, SyncCursor& cursor) {
  if (context.cache_folder)
    remove_quietly(*context.cache_folder / context.vault_id.to_lower() / kCachedLogName);
  const auto path = own_changes_path(context);
  if (!path) return {};
  const LogRead read = read_log_file(*path);
  if (!read.present) return {};
  // A damaged log, or one written from another vault state than the stored
  // one (the vault file was put back from another copy), is dropped whole.
  const auto parsed = read.damaged ? std::nullopt : parse_log(read.text, tie.text());
  if (!parsed) {
    remove_quietly(*path);
    return {};
  }
  const std::vector<std::string>& noted = *parsed;

  std::vector<std::string> pending;
  for (const std::string& id : noted)
    if (!cursor.applied.contains(id)) pending.push_back(id);
  // With a runner the records are read ahead, as the pull reads them.
  std::optional<ObjectPrefetch> ahead;
  if (context.runner && pending.size() > 1) {
    PrefetchPlan plan{labels::kSyncChangeLabel, kChangeObjectLimit, {}, std::nullopt};
    for (const std::string& id : pending) plan.objects.emplace_back(id, change_object_name(id));
    ahead.emplace(context, std::move(plan), context.budgets.bytes);
  }

  OwnRecordTaker taker(context, state, cursor);
  std::vector<std::string> kept;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const std::string& change_id = pending[k];
    auto step = taker.take(change_id, ahead ? &*ahead : nullptr);
    if (!step) {
      // What was taken so far stays, and so do the ids not reached yet.
      kept.insert(kept.end(), pending.begin() + static_cast<std::ptrdiff_t>(k), pending.end());
      ahead.reset();
      (void)replace_log(*path, tie.text(), kept);
      return std::unexpected(std::move(step.error()));
    }
    if (!*step) continue;
    TakenRecord& record = **step;
    advance_cursor_past_change(cursor, change_id, record.note_id, record.note_id, std::move(record.parents),
                               record.digest);
    kept.push_back(change_id);
  }
  // A log that cannot be rewritten only makes the next take read again what
  // this one forgot: the run goes on.
  if (kept != noted) (void)replace_log(*path, tie.text(), kept);
  return {};
}

void forget_own_changes(const std::filesystem::path& log_folder, const json::VaultId& vault_id) {
  remove_quietly(log_folder / vault_id.to_lower());
}

}  // namespace tarnix
