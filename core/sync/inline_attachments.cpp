/*
 * Swaps data URLs in note bodies for short blob references and back. For a push,
 * plan_inline_attachments names each URL by a keyed id of its text and rewrites the body, and
 * extract_inline_attachments stores the blobs before it returns that body. For a pull,
 * inline_attachment_references gets each blob, prefetched or fetched on the spot, and
 * inline_note_attachments applies this to the current body and the history. Both scans keep a
 * `copied` offset, the end of the text already dealt with, and append the untouched text in runs.
 */
#include "core/sync/inline_attachments.hpp"

#include "core/labels.hpp"
#include "core/sync/attachment_scan.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/util/text_bytes.hpp"

namespace tarnix {
namespace {

// The lead byte gives the number n of continuation bytes, and each of these adds six bits to cp.
// For E2 82 AC, n is 2 and cp goes from 0x02 over 0x82 to 0x20AC. Empty input counts as valid.
bool valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t c = bytes[i];
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // The bounds test comes before the read, so a sequence cut off at the end is refused without
      // reading past the span.
      if (i + k >= bytes.size() || (bytes[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    // Refuses code points written longer than needed, surrogates and values past the Unicode
    // range. C0 AF, for example, decodes to 0x2F, which fits one byte, so it fails the n == 1
    // test.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

ExtractedBody plan_inline_attachments(std::string_view body, const VaultKey& vault_key) {
  ExtractedBody out;
  out.body.reserve(body.size());
  std::size_t copied = 0;
  std::size_t from = 0;
  while (const auto match = find_inline_data_url(body, from)) {
    from = match->end;
    if (!match->quote_follows) continue;  // left inline, copied with the text around it
    const std::string_view url = body.substr(match->value_begin, match->value_end - match->value_begin);
    // The id depends only on the key, the label and the URL text, so a repeated URL gets the same
    // id each time.
    std::string blob_id = derive_object_id(vault_key, text_bytes(url), labels::kSyncAttachmentLabel);
    out.body.append(body.substr(copied, match->value_begin - copied));
    out.body.append(kBlobReferencePrefix).append(blob_id);
    out.blobs.push_back(InlineBlob{std::move(blob_id), SecureString(url)});
    copied = match->end;
  }
  // Without a moved URL `copied` is still 0, and this appends the whole body unchanged.
  out.body.append(body.substr(copied));
  return out;
}

// The body is returned only after each blob has been stored, so a caller never gets a reference
// whose upload failed. Blobs stored before a failure are not removed.
std::expected<std::string, CoreError> extract_inline_attachments(std::string_view body,
                                                                 const SyncContext& context,
                                                                 std::set<std::string>& known_names,
                                                                 std::uint64_t& byte_budget) {
  ExtractedBody planned = plan_inline_attachments(body, context.vault_key);
  for (const InlineBlob& blob : planned.blobs) {
    auto stored = seal_and_put_object(context, blob.content.bytes(), blob_object_name(blob.blob_id),
                                      labels::kSyncAttachmentLabel, blob.blob_id, kBlobObjectLimit,
                                      known_names, byte_budget);
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
  return std::move(planned.body);
}

std::expected<std::string, CoreError> inline_attachment_references(std::string_view body,
                                                                   const SyncContext& context,
                                                                   std::uint64_t& byte_budget,
                                                                   std::uint64_t& plaintext_budget,
                                                                   ObjectPrefetch* prefetched) {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (const auto match = find_blob_reference(body, from)) {
    from = match->end;
    const std::string_view blob_id = body.substr(match->value_begin, match->value_end - match->value_begin);
    // take() gives out an id at most once, so a second reference to the same blob finds nothing
    // there and goes through fetch_sync_object.
    std::optional<PrefetchedObject> ahead = prefetched ? prefetched->take(blob_id) : std::nullopt;
    auto plaintext = ahead
                         ? finish_prefetched_object(context, std::move(*ahead), labels::kSyncAttachmentLabel,
                                                    blob_id, byte_budget)
                         : fetch_sync_object(context, blob_object_name(blob_id), labels::kSyncAttachmentLabel,
                                             blob_id, kBlobObjectLimit, /*read_cache=*/true, byte_budget);
    if (!plaintext) return std::unexpected(std::move(plaintext.error()));
    // Compared before subtracting because the budget is unsigned and would wrap around. A 12-byte
    // blob passes a budget of 12 and leaves 0, but fails a budget of 11.
    if (plaintext_budget < plaintext->size())
      return std::unexpected(CoreError(CoreErrorKind::SyncBudgetExceeded));
    plaintext_budget -= plaintext->size();
    if (!valid_utf8(*plaintext)) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
    // Keep "=" and the opening quote, put the data URL, keep the closing quote.
    out.append(body.substr(copied, match->begin + 2 - copied));
    out.append(reinterpret_cast<const char*>(plaintext->data()), plaintext->size());
    // The closing quote is left uncopied, so it goes out with the next run of text or with the
    // tail.
    copied = match->end - 1;
  }
  out.append(body.substr(copied));
  return out;
}

// Works on a copy that is dropped at the first error, so no half-restored note gets out. The
// current body and then the history versions draw on the same budgets, so a long history can
// exhaust them.
std::expected<Note, CoreError> inline_note_attachments(const SyncContext& context, const Note& note,
                                                       std::uint64_t& byte_budget,
                                                       std::uint64_t& plaintext_budget,
                                                       ObjectPrefetch* prefetched) {
  Note out = note;
  auto body = inline_attachment_references(note.body, context, byte_budget, plaintext_budget, prefetched);
  if (!body) return std::unexpected(std::move(body.error()));
  out.body = std::move(*body);
  if (out.history) {
    for (NoteVersion& version : *out.history) {
      auto restored =
          inline_attachment_references(version.body, context, byte_budget, plaintext_budget, prefetched);
      if (!restored) return std::unexpected(std::move(restored.error()));
      version.body = std::move(*restored);
    }
  }
  return out;
}

}  // namespace tarnix
