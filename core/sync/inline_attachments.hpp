#pragma once
// Moving inline data URLs of note bodies into sealed attachment blobs (push)
// and putting them back (pull).

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/note.hpp"
#include "core/sync/object_prefetch.hpp"
#include "core/sync/sync_context.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

struct InlineBlob {
  std::string blob_id;
  SecureString content;  // the data URL text
};

struct ExtractedBody {
  std::string body;               // with "tarnixblob:<id>" in place of each moved data URL
  std::vector<InlineBlob> blobs;  // in text order, repeats included
};

// What extract_inline_attachments stores and returns, without storing anything.
ExtractedBody plan_inline_attachments(std::string_view body, const VaultKey& vault_key);

// Stores every quoted inline data URL of `body` as a blob and gives the body
// with "tarnixblob:<id>" in its place. A data URL not directly followed by a
// quote stays inline, since the restoring side matches only quoted references.
std::expected<std::string, CoreError> extract_inline_attachments(std::string_view body,
                                                                 const SyncContext& context,
                                                                 std::set<std::string>& known_names,
                                                                 std::uint64_t& byte_budget);

// Replaces every quoted blob reference by the blob's data URL, charging both
// budgets. A blob that `prefetched` holds is taken from it, in its turn.
std::expected<std::string, CoreError> inline_attachment_references(std::string_view body,
                                                                   const SyncContext& context,
                                                                   std::uint64_t& byte_budget,
                                                                   std::uint64_t& plaintext_budget,
                                                                   ObjectPrefetch* prefetched = nullptr);

// The note with its body and every history body restored.
std::expected<Note, CoreError> inline_note_attachments(const SyncContext& context, const Note& note,
                                                       std::uint64_t& byte_budget,
                                                       std::uint64_t& plaintext_budget,
                                                       ObjectPrefetch* prefetched = nullptr);

}  // namespace tarnix
