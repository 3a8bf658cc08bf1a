#include "core/sync/own_changes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <utility>

#include "core/labels.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/inline_attachments.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/push.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/util/private_files.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/canonical_json.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kOwnChangesFile = "own-changes";

std::string joined_lines(const std::vector<std::string>& ids) {
  std::string text;
  text.reserve(ids.size() * (kObjectIdLength + 1));
  for (const std::string& id : ids) text.append(id).push_back('\n');
  return text;
}

std::expected<void, CoreError> append_text(const std::filesystem::path& path, std::string_view text) {
  if (std::error_code ec = create_private_folders(path.parent_path()); ec)
    return std::unexpected(CoreError::io(ec));
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(CoreError::io(std::error_code(errno, std::generic_category())));
  // No fsync: the log has to outlive the process, which the page cache does.
  // A crash of the whole system may lose the last ids; those records then
  // count as another device's edits, as without the log.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  const bool closed = ::close(fd) == 0;
  if (!text.empty() || !closed)
    return std::unexpected(CoreError::io("could not write " + path.filename().string()));
  return {};
}

std::expected<void, CoreError> replace_log(const std::filesystem::path& path,
                                           const std::vector<std::string>& ids) {
  if (ids.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    return {};
  }
  return write_cache_file(path, text_bytes(joined_lines(ids)));
}

// What the push would have made of the record as its cursor's step, or none
// when the record was made on another version of its note than the cursor's.
struct TakenRecord {
  std::string note_id;
  std::vector<std::string> parents;
  std::optional<std::string> digest;  // none for a deletion
};

std::expected<std::optional<TakenRecord>, CoreError> read_own_record(const SyncContext& context,
                                                                     const SyncCursor& cursor,
                                                                     const std::string& change_id,
                                                                     std::uint64_t& byte_budget,
                                                                     std::uint64_t& plaintext_budget) {
  auto plaintext = fetch_sync_object(context, change_object_name(change_id), labels::kSyncChangeLabel,
                                     change_id, kChangeObjectLimit, /*read_cache=*/true, byte_budget);
  if (!plaintext) {
    if (plaintext.error().kind == CoreErrorKind::SyncUnavailable) return std::nullopt;  // never stored
    return std::unexpected(std::move(plaintext.error()));
  }
  auto record = parse_change_record(*plaintext);
  if (!record) return std::unexpected(core_error_from_json(record.error()));
  TakenRecord taken{record->note_id, change_parent_ids(*record), std::nullopt};
  const auto known = cursor.notes.find(record->note_id);
  const SyncVersion* version = known != cursor.notes.end() ? &known->second : nullptr;
  if (taken.parents != version_heads(version)) return std::nullopt;
  if (!record->note) {
    if (!version) return std::nullopt;  // a deletion of a note the cursor does not know
    return taken;
  }
  // The digest of the note as the device held it: its attachments put back.
  auto restored = inline_note_attachments(context, *record->note, byte_budget, plaintext_budget);
  if (!restored) return std::unexpected(std::move(restored.error()));
  restored->id = record->note_id;
  auto digest = note_sync_digest(*restored);
  if (!digest) return std::unexpected(std::move(digest.error()));
  taken.digest = std::move(*digest);
  return taken;
}

}  // namespace

std::optional<std::filesystem::path> own_changes_path(const SyncContext& context) {
  if (!context.cache_folder) return std::nullopt;
  return *context.cache_folder / context.vault_id.to_lower() / kOwnChangesFile;
}

std::vector<std::string> read_own_changes(const SyncContext& context) {
  std::vector<std::string> ids;
  const auto path = own_changes_path(context);
  if (!path) return ids;
  std::ifstream in(*path);
  std::set<std::string> seen;
  std::string line;
  // A line cut short by a crash is no id and is skipped.
  while (std::getline(in, line))
    if (is_object_id(line) && seen.insert(line).second) ids.push_back(line);
  return ids;
}

std::expected<void, CoreError> note_own_changes(const SyncContext& context,
                                                const std::vector<std::string>& change_ids) {
  const auto path = own_changes_path(context);
  if (!path || change_ids.empty()) return {};
  return append_text(*path, joined_lines(change_ids));
}

std::expected<void, CoreError> take_own_changes(const SyncContext& context, SyncCursor& cursor) {
  const auto path = own_changes_path(context);
  if (!path) return {};
  const std::vector<std::string> noted = read_own_changes(context);
  std::vector<std::string> taken_ids;
  std::uint64_t byte_budget = context.budgets.bytes;
  std::uint64_t plaintext_budget = context.budgets.plaintext;
  for (const std::string& change_id : noted) {
    if (cursor.applied.contains(change_id)) continue;
    auto taken = read_own_record(context, cursor, change_id, byte_budget, plaintext_budget);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (!*taken) continue;
    TakenRecord& record = **taken;
    advance_cursor_past_change(cursor, change_id, record.note_id, record.note_id, std::move(record.parents),
                               record.digest);
    taken_ids.push_back(change_id);
  }
  if (taken_ids == noted) return {};
  return replace_log(*path, taken_ids);
}

}  // namespace tarnix
