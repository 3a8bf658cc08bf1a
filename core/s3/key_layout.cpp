/*
 * Maps the logical names of a vault's objects to bucket keys and back, and lists the bucket by
 * signed requests. The keys of one vault share a root built from the normalised prefix and the
 * vault id; sync_object_key adds to it and logical_name_from_key strips it, so a change to the
 * layout has to be made in both. The two listings hand a callback to page_through, which does the
 * requests and paging and passes the first error up. The access check sends one request of its
 * own.
 */
#include "core/s3/key_layout.hpp"

#include <set>

#include "core/s3/s3_client.hpp"
#include "core/s3/s3_executor.hpp"
#include "core/s3/s3_settings.hpp"
#include "core/s3/s3_xml.hpp"
#include "core/sync/object_names.hpp"
#include "core/util/random.hpp"

namespace tarnix {
namespace {

// The checkpoint is the one object whose key ends in another spelling than its logical name:
// capital "C" in the name, small "c" in the key. Both mappings therefore translate it explicitly.
constexpr std::string_view kCheckpointName = "Checkpoint.tarnixvault";
constexpr std::string_view kCheckpointKey = "checkpoint.tarnixvault";

// s3_key_prefix takes a whole configuration, so the prefix is put into an otherwise default one.
// The root then follows the same normalisation as the functions that call s3_key_prefix directly.
std::string normalised_prefix(std::string_view prefix) {
  S3SyncConfig settings;
  settings.prefix = std::string(prefix);
  return s3_key_prefix(settings);
}

std::string client_root(const S3Client& client) {
  return vault_bucket_root(client.settings().prefix, client.vault_id());
}

CoreError budget_exceeded() {
  return CoreError(CoreErrorKind::SyncBudgetExceeded);
}

// Follows continuation tokens. `on_page` gets each parsed page and may fail.
// A repeated token or more than `max_pages` pages end with SyncBudgetExceeded:
// a cut listing must never look complete.
template <class OnPage>
std::expected<void, CoreError> page_through(const S3Client& client, const S3Query& base_query,
                                            std::size_t max_pages, OnPage&& on_page) {
  std::optional<std::string> token;
  std::set<std::string> sent_tokens;
  for (std::size_t pages = 0;; ++pages) {
    // Checked before each request, so `max_pages` limits the requests sent. With 2, a second page
    // that is still truncated leads here and fails without a third request.
    if (pages >= max_pages) return std::unexpected(budget_exceeded());
    S3Query query = base_query;
    if (token) query.emplace_back("continuation-token", *token);
    auto response = execute_signed_s3_request(client, "GET", "", query, {}, {}, kS3ListPage);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status != 200) return std::unexpected(map_s3_error_response(*response));
    auto page = parse_list_objects_xml(response->body);
    if (!page) return std::unexpected(std::move(page.error()));
    if (auto handled = on_page(*page); !handled) return handled;
    if (!page->is_truncated || !page->next_continuation_token || page->next_continuation_token->empty())
      return {};
    token = std::move(page->next_continuation_token);
    // Each token is recorded before it is sent, so a cycle such as A, B, A ends at the second A,
    // not just a token repeated at once.
    if (!sent_tokens.insert(*token).second) return std::unexpected(budget_exceeded());
  }
}

}  // namespace

std::string vault_bucket_root(std::string_view prefix, const json::VaultId& vault_id) {
  const std::string p = normalised_prefix(prefix);
  std::string root = p.empty() ? std::string() : p + "/";
  root += "tarnix-v1/" + vault_id.to_lower() + "/";
  return root;
}

std::optional<std::string> sync_object_key(const S3Client& client, std::string_view name) {
  const std::string root = client_root(client);
  if (name == kCheckpointName) return root + std::string(kCheckpointKey);
  // The folder is put before the unchanged name, so the way back only cuts it off: 8 characters
  // for "changes/", 6 for "blobs/" and "media/".
  if (is_hashed_object_name(name, "tarnixchange")) return root + "changes/" + std::string(name);
  if (is_hashed_object_name(name, "tarnixblob")) return root + "blobs/" + std::string(name);
  if (const auto id = parse_media_file_name(name)) return root + "media/" + std::string(name);
  return std::nullopt;
}

std::string media_object_key(const S3Client& client, const MediaId& id) {
  return client_root(client) + "media/" + media_object_name(id);
}

std::optional<std::string> logical_name_from_key(const S3Client& client, std::string_view key) {
  const std::string root = client_root(client);
  if (!key.starts_with(root)) return std::nullopt;
  const std::string_view rest = key.substr(root.size());
  if (rest == kCheckpointKey) return std::string(kCheckpointName);
  if (rest.starts_with("changes/") && is_hashed_object_name(rest.substr(8), "tarnixchange"))
    return std::string(rest.substr(8));
  if (rest.starts_with("blobs/") && is_hashed_object_name(rest.substr(6), "tarnixblob"))
    return std::string(rest.substr(6));
  if (rest.size() > 6 && rest.starts_with("media/") && parse_media_file_name(rest.substr(6)))
    return std::string(rest.substr(6));
  return std::nullopt;
}

std::expected<std::vector<ListedObject>, CoreError> list_vault_objects(const S3Client& client,
                                                                       std::string_view list_prefix,
                                                                       std::size_t max_pages) {
  std::vector<ListedObject> result;
  std::size_t listed = 0;
  const S3Query query = {{"list-type", "2"}, {"prefix", std::string(list_prefix)}};
  auto done =
      page_through(client, query, max_pages, [&](ListObjectsPage& page) -> std::expected<void, CoreError> {
        // Entries are counted before the filter below, so keys without a logical name use up the
        // cap too. Exactly 50,000 pass; one more fails the listing and drops what was collected.
        listed += page.contents.size();
        if (listed > kMaxListedEntries) return std::unexpected(budget_exceeded());
        for (ListedObject& entry : page.contents) {
          // Here `name` still holds the full bucket key. The logical name replaces it, while the
          // other fields move along with the entry.
          auto name = logical_name_from_key(client, entry.name);
          if (!name) continue;
          entry.name = std::move(*name);
          result.push_back(std::move(entry));
        }
        return {};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return result;
}

std::expected<void, CoreError> check_bucket_access(const S3Client& client) {
  S3Query query = {{"list-type", "2"}, {"max-keys", "1"}};
  const std::string prefix = s3_key_prefix(client.settings());
  if (!prefix.empty()) query.emplace_back("prefix", prefix + "/");
  auto response = execute_signed_s3_request(client, "GET", "", query, {}, {}, kS3ListPage);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status != 200) return std::unexpected(map_s3_error_response(*response));
  // Only readability counts: a page without objects passes, so an empty bucket is accessible.
  if (auto page = parse_list_objects_xml(response->body); !page)
    return std::unexpected(std::move(page.error()));
  return {};
}

std::expected<std::vector<json::VaultId>, CoreError> list_bucket_vault_ids(
    const S3SyncConfig& settings, const SecureString& secret_access_key,
    std::shared_ptr<S3Transport> transport, std::size_t max_pages) {
  // The client needs a vault id, but none is known during discovery. A random one fills the place;
  // the query below doesn't contain it.
  json::VaultId unused;
  fill_random(unused.bytes);
  const S3Client client(settings, secret_access_key, std::move(transport), unused);
  const std::string prefix = s3_key_prefix(settings);
  const std::string folder = prefix.empty() ? "tarnix-v1/" : prefix + "/tarnix-v1/";
  std::vector<json::VaultId> result;
  std::set<json::VaultId> seen;
  // The delimiter makes the bucket group keys by the next "/" after the folder, so a vault comes
  // back as one common prefix in place of its objects. With prefix "team", "team/tarnix-v1/X/" is
  // cut down to "X" before parsing.
  const S3Query query = {{"list-type", "2"}, {"prefix", folder}, {"delimiter", "/"}};
  auto done =
      page_through(client, query, max_pages, [&](ListObjectsPage& page) -> std::expected<void, CoreError> {
        for (const std::string& common : page.common_prefixes) {
          std::string_view rest = common;
          if (rest.starts_with(folder)) rest.remove_prefix(folder.size());
          while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
          auto id = json::VaultId::parse(rest);
          if (!id) continue;
          // The set finds repeats across pages, while the vector keeps the listing order.
          if (seen.insert(*id).second) result.push_back(*id);
        }
        return {};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return result;
}

}  // namespace tarnix
