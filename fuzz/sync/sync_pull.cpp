// The pull over a bucket whose change records come from the input. The input
// is split at zero bytes into objects: a piece starting with "B" is an
// attachment blob (the rest, sealed), one starting with "R" is stored raw
// under a change name, any other is a change record plaintext sealed under
// its id. In record texts "@S0"/"@S1" stand for the seed ids of the two
// checkpoint notes, "@C" for the previous record's id and "@B" for the last
// blob's id. The pull may fail only with the engine's own errors, and never
// changes the state it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/labels.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/pull.hpp"
#include "core/sync/push.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/memory_sync_store.hpp"

namespace {

using namespace tarnix;
using testing_support::MemorySyncStore;

// Gives each store the same vault id and the same key of 32 bytes of 7. Objects sealed while the
// fixture is built therefore open again in the context that an input's own store gets.
SyncContext context_over(std::shared_ptr<SyncStore> store) {
  SyncContext context;
  context.store = std::move(store);
  context.vault_id = json::VaultId::parse("1b4e28ba-2fa1-41d2-883f-0016d3cca427").value();
  std::array<std::uint8_t, 32> raw{};
  raw.fill(7);
  context.vault_key = VaultKey(raw);
  context.budgets.bytes = 4 << 20;
  context.budgets.plaintext = 1 << 20;
  return context;
}

// What every input starts from: the bucket's objects after the push, the notebook state that
// matches them, and the seed ids with n0's in slot 0 and n1's in slot 1.
struct Fixture {
  std::map<std::string, std::vector<std::uint8_t>> objects;
  NotebookState state;
  std::string seeds[2];
};

Note note(std::string id, std::string body) {
  Note n;
  n.id = std::move(id);
  n.title = "t";
  n.body = std::move(body);
  n.created = 1;
  n.updated = 2;
  return n;
}

// Built on the first call and then shared as const, so the vault is created once and no input sees
// what another one stored. Inputs copy the objects into a store of their own.
const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture f;
    auto store = std::make_shared<MemorySyncStore>();
    const SyncContext context = context_over(store);
    NotebookState checkpoint;
    checkpoint.sort = "updated";
    checkpoint.notes = {note("n0", "<p>zero</p>"),
                        note("n1", "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">")};
    std::string payload;
    write_notebook_state_json(checkpoint, payload);
    const VaultKey key = context.vault_key;
    auto vault = create_vault_with_new_phrase(text_bytes(payload), key).value().vault;
    // The vault takes over the id of the context, and its payload is sealed again under that id
    // before the upload.
    vault.id = context.vault_id;
    vault = reseal_vault_payload(vault, text_bytes(payload), key).value();
    if (!upload_checkpoint(context, vault)) std::abort();
    NotebookState base = prepare_sync_base(context, checkpoint).value();
    // The edit makes n0 differ from the checkpoint, so the push has a change to send. The revision
    // it leaves on n0 is what "@C" means in the first record of an input.
    base.notes[0].body = "<p>edited</p>";
    f.state = push_local_changes(context, base).value();
    f.objects = store->objects();
    for (const auto& [seed, id] : f.state.sync->revision_index->seeds) f.seeds[id == "n0" ? 0 : 1] = seed;
    return f;
  }();
  return made;
}

// The search goes on behind the inserted text, so a replacement that itself contains the
// placeholder is not expanded again. An empty placeholder would match at every position and never
// end the loop.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The error kinds a pull may end with on hostile records. Any other kind, also one added later,
// counts as a failure until it is listed here.
bool allowed(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::SyncUnavailable:
    case CoreErrorKind::SyncInvalidRevision:
    case CoreErrorKind::SyncBudgetExceeded:
    case CoreErrorKind::ObjectTooLarge:
    case CoreErrorKind::Json:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = fixture();
  auto store = std::make_shared<MemorySyncStore>();
  for (const auto& [name, bytes] : f.objects) store->put_raw(name, bytes);
  const SyncContext context = context_over(store);
  std::set<std::string> known;
  std::uint64_t budget = 64 << 20;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string previous_change = f.state.sync->notes.at("n0").revision;
  std::string last_blob(64, '0');
  std::size_t start = 0;
  // The limit of 12 also counts empty pieces. "Rx", a zero byte and "By" make 5 bytes: the pieces
  // end at 2 and 5, then start is 6 and the loop stops.
  for (int pieces = 0; start <= input.size() && pieces < 12; ++pieces) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    std::string piece(input.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    if (piece[0] == 'B') {
      const std::string content = piece.substr(1);
      // The id is set even if the put below fails, so "@B" may also name a blob that is not in the
      // store.
      last_blob = derive_object_id(context, text_bytes(content), labels::kSyncAttachmentLabel);
      (void)seal_and_put_object(context, text_bytes(content), blob_object_name(last_blob),
                                labels::kSyncAttachmentLabel, last_blob, kBlobObjectLimit, known, budget);
    } else if (piece[0] == 'R') {
      const std::string raw = piece.substr(1);
      // The name is the hash of the raw bytes, so the pull meets a well-named change that was
      // never sealed. previous_change stays as it was, and "@C" skips such pieces.
      store->put_raw(change_object_name(sha256_hex(raw)), std::vector<std::uint8_t>(raw.begin(), raw.end()));
    } else {
      // Placeholders must be filled in before the id is derived, because the id covers the final
      // text. A chain of records can so refer to each other without the input knowing any hash.
      replace_all(piece, "@S0", f.seeds[0]);
      replace_all(piece, "@S1", f.seeds[1]);
      replace_all(piece, "@C", previous_change);
      replace_all(piece, "@B", last_blob);
      const std::string id = derive_object_id(context, text_bytes(piece), labels::kSyncChangeLabel);
      (void)seal_and_put_object(context, text_bytes(piece), change_object_name(id), labels::kSyncChangeLabel,
                                id, kChangeObjectLimit, known, budget);
      previous_change = id;
    }
  }

  const NotebookState before = f.state;
  // Both values of the flag run on the same store and state. The comparison comes before the error
  // check, so a failed pull must leave the state untouched too.
  for (const bool unchanged : {true, false}) {
    const auto pulled = pull_remote_changes(context, f.state, unchanged);
    if (!(f.state == before)) std::abort();
    if (!pulled) {
      if (!allowed(pulled.error().kind)) std::abort();
      continue;
    }
    if (!pulled->sync || !pulled->sync->revision_index || pulled->sync->revision_index->version != 2)
      std::abort();
    // Every note needs its sync entry and no entry may be left without a note; comparing the
    // counts catches a lost or surplus one.
    if (pulled->notes.size() != pulled->sync->notes.size()) std::abort();
  }
  return 0;
}
