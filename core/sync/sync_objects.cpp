/*
 * Turns plaintext into sealed objects in the bucket and back, with a local cache that holds sealed
 * bytes only. Writing seals the content, puts it under its name and, if the name was already
 * taken, reads the object back and compares. Reading tries the cache, then the bucket, and opens
 * the bytes before handing them out. The read can also be split: prefetch_sync_object does the
 * input and output without touching the budget, and finish_prefetched_object later applies
 * charges, errors and cache writes in turn.
 */
#include "core/sync/sync_objects.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/util/private_files.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/seal.hpp"
#include "core/vault/vault.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

CoreError invalid_revision() {
  return CoreError(CoreErrorKind::SyncInvalidRevision);
}

// Takes the whole amount or nothing: with 100 left, 100 passes and leaves 0, while 101 is refused
// and leaves 100. The comparison comes first because the unsigned subtraction would wrap.
bool charge(std::uint64_t& budget, std::uint64_t amount) {
  if (budget < amount) return false;
  budget -= amount;
  return true;
}

// The cache file's bytes when it is a regular file not longer than `limit`.
std::optional<std::vector<std::uint8_t>> read_cache_file(const fs::path& path, std::uint64_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The limit is checked before the buffer is allocated, so an oversized file costs no memory.
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return std::nullopt;
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;  // grew while read
  return bytes;
}

// Compares a fetched plaintext with the content it should hold.
std::expected<void, CoreError> verify_plaintext(std::expected<SecureBytes, CoreError> fetched,
                                                std::span<const std::uint8_t> content) {
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // Sealed bytes differ on every sealing because of the random nonce, so only plaintexts can be
  // compared.
  if (!secure_equal(*fetched, content)) return std::unexpected(invalid_revision());
  return {};
}

}  // namespace

std::string derive_object_id(const SyncContext& context, std::span<const std::uint8_t> content,
                             std::string_view kind_label) {
  return derive_object_id(context.vault_key, content, kind_label);
}

std::optional<fs::path> cached_object_path(const SyncContext& context, std::string_view kind_label,
                                           std::string_view object_id) {
  if (!context.cache_folder) return std::nullopt;
  std::string file(kind_label);
  file.append("-").append(object_id);
  return *context.cache_folder / context.vault_id.to_lower() / file;
}

std::expected<void, CoreError> write_cache_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec = create_private_folders(path.parent_path());
  if (ec) return std::unexpected(CoreError::io(ec));
  fs::path temp = path;
  // The temporary file sits in the target's own folder so the rename stays on one file system, and
  // the random suffix keeps two writers of one path apart.
  temp += ".tmp-" + new_vault_id().to_lower();
  {
    const int fd = create_private_file_exclusive(temp);
    if (fd < 0) return std::unexpected(CoreError::io("could not create " + temp.filename().string()));
    std::span<const std::uint8_t> rest = bytes;
    while (!rest.empty()) {
      // write may take only part of the bytes, so the loop goes on with what remains. An
      // interrupted call is repeated; any other failure leaves `rest` non-empty, which is what the
      // check after close looks for.
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest = rest.subspan(static_cast<std::size_t>(n));
    }
    const bool closed = ::close(fd) == 0;
    // A failed close counts as a failed write, since some file systems report write errors only
    // then.
    if (!rest.empty() || !closed) {
      fs::remove(temp, ec);
      return std::unexpected(CoreError::io("could not write " + temp.filename().string()));
    }
  }
  // Readers see the old file or the complete new one, because the rename replaces the path in one
  // step.
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(CoreError::io(ec));
  }
  return {};
}

std::expected<SecureBytes, CoreError> open_sync_object(const SyncContext& context,
                                                       std::span<const std::uint8_t> sealed,
                                                       std::string_view kind_label,
                                                       std::string_view object_id) {
  // Anything shorter than the seal's overhead cannot hold a nonce and a tag.
  if (sealed.size() < kSealOverhead) return std::unexpected(invalid_revision());
  auto key = SealKey::create(context.vault_key.bytes());
  if (!key) return std::unexpected(invalid_revision());
  // Vault, kind and id are authenticated with the bytes, so an object copied under another id or
  // from another vault does not open.
  const std::string aad = sync_object_aad(context.vault_id, kind_label, object_id);
  auto plaintext = open_with_nonce_prefix(*key, sealed, text_bytes(aad));
  if (!plaintext) return std::unexpected(invalid_revision());
  // Opening proves only that the vault key sealed these bytes for this id; deriving the id again
  // proves that the content belongs to it.
  if (derive_object_id(context.vault_key, *plaintext, kind_label) != object_id)
    return std::unexpected(invalid_revision());  // SecureBytes zeroes the plaintext
  return std::move(*plaintext);
}

std::expected<SecureBytes, CoreError> fetch_sync_object(const SyncContext& context, std::string_view name,
                                                        std::string_view kind_label,
                                                        std::string_view object_id, std::uint64_t size_limit,
                                                        bool read_cache, std::uint64_t& byte_budget) {
  // The id becomes part of a cache file name below, so it is checked before any path is built.
  if (!is_object_id(object_id)) return std::unexpected(invalid_revision());
  const auto cache_path = cached_object_path(context, kind_label, object_id);
  if (read_cache && cache_path) {
    std::error_code ec;
    if (fs::exists(*cache_path, ec)) {
      if (const auto cached = read_cache_file(*cache_path, size_limit)) {
        if (auto opened = open_sync_object(context, *cached, kind_label, object_id)) {
          // A cache hit is charged like a read from the bucket. Running out here ends the fetch
          // instead of falling through to the bucket.
          if (!charge(byte_budget, cached->size()))
            return std::unexpected(CoreError(CoreErrorKind::SyncBudgetExceeded));
          return std::move(*opened);
        }
      }
      fs::remove(*cache_path, ec);  // damaged or foreign: fetch again
    }
  }
  auto sealed = context.store->get_sync_object(name, size_limit);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // Charged before opening, so bytes that turn out to be invalid still use up budget.
  if (!charge(byte_budget, sealed->size()))
    return std::unexpected(CoreError(CoreErrorKind::SyncBudgetExceeded));
  auto opened = open_sync_object(context, *sealed, kind_label, object_id);
  if (!opened) return opened;
  if (cache_path) {
    std::error_code ec;
    // Only bytes that opened are cached. A failed cache write is ignored, since the plaintext is
    // already in hand and a later read can go to the bucket.
    if (!fs::exists(*cache_path, ec) && !ec) (void)write_cache_file(*cache_path, *sealed);
  }
  return opened;
}

PrefetchedObject prefetch_sync_object(const SyncContext& context, std::string_view name,
                                      std::string_view kind_label, std::string_view object_id,
                                      std::uint64_t size_limit, bool keep_plaintext) {
  PrefetchedObject out;
  if (!is_object_id(object_id)) {
    out.sealed = std::unexpected(invalid_revision());
    return out;
  }
  if (const auto cache_path = cached_object_path(context, kind_label, object_id)) {
    std::error_code ec;
    if (fs::exists(*cache_path, ec)) {
      if (auto cached = read_cache_file(*cache_path, size_limit)) {
        if (auto opened = open_sync_object(context, *cached, kind_label, object_id)) {
          out.sealed = std::move(*cached);
          out.from_cache = true;
          if (keep_plaintext) out.opened = std::move(*opened);
          return out;
        }
      }
      fs::remove(*cache_path, ec);
    }
  }
  SyncObjectRead read = context.store->read_sync_object(name, size_limit);
  // Taken before the error check so that the bytes of a failed read are reported too.
  out.received = read.received;
  auto& sealed = read.bytes;
  if (!sealed) {
    out.sealed = std::unexpected(std::move(sealed.error()));
    return out;
  }
  if (keep_plaintext) {
    // A failure to open is not reported here. The sealed bytes are still handed over, and
    // finishing opens them again to give the error in its turn.
    if (auto opened = open_sync_object(context, *sealed, kind_label, object_id))
      out.opened = std::move(*opened);
  }
  out.sealed = std::move(*sealed);
  return out;
}

std::expected<SecureBytes, CoreError> finish_prefetched_object(const SyncContext& context,
                                                               PrefetchedObject fetched,
                                                               std::string_view kind_label,
                                                               std::string_view object_id,
                                                               std::uint64_t& byte_budget) {
  if (!fetched.sealed) return std::unexpected(std::move(fetched.sealed.error()));
  const std::vector<std::uint8_t>& sealed = *fetched.sealed;
  // Opening again gives the same answer; the plaintext read ahead is used.
  auto open = [&]() -> std::expected<SecureBytes, CoreError> {
    if (fetched.opened) return std::move(*fetched.opened);
    return open_sync_object(context, sealed, kind_label, object_id);
  };
  // The order of opening and charging follows fetch_sync_object, because it decides which error is
  // seen. With 60 bytes of budget left, a damaged object of 100 bytes from the bucket gives
  // SyncBudgetExceeded, not SyncInvalidRevision.
  if (fetched.from_cache) {
    auto opened = open();
    if (!opened) return opened;
    if (!charge(byte_budget, sealed.size()))
      return std::unexpected(CoreError(CoreErrorKind::SyncBudgetExceeded));
    return opened;
  }
  if (!charge(byte_budget, sealed.size()))
    return std::unexpected(CoreError(CoreErrorKind::SyncBudgetExceeded));
  auto opened = open();
  if (!opened) return opened;
  if (const auto cache_path = cached_object_path(context, kind_label, object_id)) {
    std::error_code ec;
    if (!fs::exists(*cache_path, ec) && !ec) (void)write_cache_file(*cache_path, sealed);
  }
  return opened;
}

std::expected<std::vector<std::uint8_t>, CoreError> seal_sync_object(const SyncContext& context,
                                                                     std::span<const std::uint8_t> content,
                                                                     std::string_view kind_label,
                                                                     std::string_view object_id) {
  auto key = SealKey::create(context.vault_key.bytes());
  // Unlike opening, sealing passes on the underlying error instead of turning it into
  // SyncInvalidRevision.
  if (!key) return std::unexpected(key.error());
  const std::string aad = sync_object_aad(context.vault_id, kind_label, object_id);
  auto sealed = seal_with_random_nonce(*key, content, text_bytes(aad));
  if (!sealed) return std::unexpected(sealed.error());
  return std::move(*sealed);
}

std::expected<void, CoreError> seal_and_put_object(const SyncContext& context,
                                                   std::span<const std::uint8_t> content,
                                                   std::string_view name, std::string_view kind_label,
                                                   std::string_view object_id, std::uint64_t size_limit,
                                                   std::set<std::string>& known_names,
                                                   std::uint64_t& byte_budget) {
  // The first test keeps the subtraction from wrapping. With 12 bytes of nonce and 16 of tag, a
  // limit of 1000 admits content of up to 972 bytes.
  if (size_limit < kSealOverhead || content.size() > size_limit - kSealOverhead)
    return std::unexpected(invalid_revision());
  const std::string name_text(name);
  // A known name is never put again; its object is read, from the cache if possible, and must hold
  // the same content.
  if (known_names.contains(name_text)) {
    return verify_plaintext(
        fetch_sync_object(context, name, kind_label, object_id, size_limit, /*read_cache=*/true, byte_budget),
        content);
  }
  auto sealed = seal_sync_object(context, content, kind_label, object_id);
  if (!sealed) return std::unexpected(sealed.error());
  auto stored = context.store->put_sync_object(name, *sealed);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Added whether or not this put created the object: the set says that the name exists in the
  // bucket, not that its content was verified.
  known_names.insert(name_text);
  // A newly created object needs no reading back and costs no byte budget. Its sealed bytes go to
  // the cache, and a failure there is ignored.
  if (stored->created) {
    if (const auto path = cached_object_path(context, kind_label, object_id))
      (void)write_cache_file(*path, *sealed);
    return {};
  }
  // Something else stored this name first, so the bucket's own bytes are checked; a cached copy
  // would say nothing about them.
  return verify_plaintext(
      fetch_sync_object(context, name, kind_label, object_id, size_limit, /*read_cache=*/false, byte_budget),
      content);
}

}  // namespace tarnix
