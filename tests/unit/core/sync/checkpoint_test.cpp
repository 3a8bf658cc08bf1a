// The checkpoint, the sync base, seeds and note digests.
#include "core/sync/checkpoint.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/labels.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "engine_fixture.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::MemorySyncStore;
using testing_support::StoreFault;
using testing_support::StoreOp;

// Notes note-0 to note-4, created at 1 to 5 and updated at 10 to 14. Each call builds equal notes,
// so a test can compare a result with a fresh call.
std::vector<Note> five_notes() {
  std::vector<Note> notes;
  for (int i = 0; i < 5; ++i)
    notes.push_back(
        make_note("note-" + std::to_string(i), "T" + std::to_string(i), "<p>b</p>", 1 + i, 10 + i));
  return notes;
}

// The test framework builds a new fixture for each test, so no test sees another's bucket. `store`
// has to stay declared before `context`, whose initialiser reads it.
class Checkpoint : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySyncStore> store = std::make_shared<MemorySyncStore>();
  SyncContext context = make_context(store);

  // Returns the SHA-256 of the encoded vault document, which a cursor holds as its `checkpoint`.
  // One sealed vault serves both the upload and the hash, because sealing the state a second time
  // need not give the same bytes.
  std::string upload(const NotebookState& state) {
    const NotebookVault vault = vault_of(state);
    EXPECT_TRUE(upload_checkpoint(context, vault));
    return sha256_hex(encode_vault_document(vault).value());
  }
};

TEST_F(Checkpoint, FirstSyncOfAnEmptyDeviceAdoptsFiveNotes) {
  const std::string digest = upload(state_of(five_notes()));
  NotebookState local = state_of({});
  // The uploaded state sorts by "updated", so "title" in the result shows that the local setting
  // outlives the adoption.
  local.sort = "title";
  const auto boot = bootstrap_from_checkpoint(context, local).value();
  EXPECT_EQ(boot.notes, five_notes());
  EXPECT_EQ(boot.sort, "title");
  ASSERT_TRUE(boot.sync);
  EXPECT_EQ(boot.sync->checkpoint, digest);
  ASSERT_TRUE(boot.sync->revision_index);
  EXPECT_EQ(boot.sync->revision_index->version, 2);
  EXPECT_EQ(boot.sync->revision_index->seeds.size(), 5u);
  EXPECT_TRUE(boot.sync->revision_index->changes.empty());
  EXPECT_TRUE(boot.sync->applied.empty());
  // A seed revision is not random: it is derived from the vault key and "<checkpoint digest>:<note
  // id>", so devices that adopt the same checkpoint agree on the revisions without exchanging
  // them.
  for (const Note& note : five_notes()) {
    const SyncVersion& v = boot.sync->notes.at(*note.id);
    EXPECT_EQ(v.revision, derive_object_id(context.vault_key, std::string_view(digest + ":" + *note.id),
                                           labels::kSyncSeedLabel));
    // The index maps revision to note id while `sync->notes` maps note id to version, and the two
    // must agree.
    EXPECT_EQ(boot.sync->revision_index->seeds.at(v.revision), *note.id);
    EXPECT_EQ(v.digest, note_sync_digest(note).value());
    EXPECT_FALSE(v.revisions);
  }
}

TEST_F(Checkpoint, LocalTextWinsAndIsPushedAsAChangeOfTheSeed) {
  upload(state_of(five_notes()));
  // Only the body differs and the times stay as in the checkpoint, so the local text cannot win by
  // being newer.
  Note mine = five_notes()[2];
  mine.body = "<p>mine</p>";
  const auto boot = bootstrap_from_checkpoint(context, state_of({mine})).value();
  // Five notes and not six: the two copies of note-2 are joined by id, and the local one comes
  // first.
  ASSERT_EQ(boot.notes.size(), 5u);
  EXPECT_EQ(boot.notes[0], mine);
  const auto pushed = push_local_changes(context, boot).value();
  // The cursor still describes the checkpoint's text, so only note-2 differs from it and one
  // change is pushed.
  EXPECT_EQ(pushed.sync->applied.size(), 1u);
  const auto& entry = pushed.sync->revision_index->changes.begin()->second;
  EXPECT_EQ(entry.note_id, "note-2");
  // The seed revision is the parent, which ties the first real change to the checkpoint.
  EXPECT_EQ(entry.parents, std::vector<std::string>{boot.sync->notes.at("note-2").revision});
}

TEST_F(Checkpoint, FirstDeviceReadsItsCheckpointBack) {
  const NotebookState local = state_of(five_notes());
  const std::string digest = upload(local);
  // A second upload finds the checkpoint and leaves it.
  const auto before = store->objects();
  // An empty state is offered this time, so an overwrite would show up in the bucket's objects.
  EXPECT_TRUE(upload_checkpoint(context, vault_of(state_of({}))));
  EXPECT_EQ(store->objects(), before);
  // `local` has no cursor, so the base has to come from the stored checkpoint.
  const auto base = prepare_sync_base(context, local).value();
  EXPECT_EQ(base.sync->checkpoint, digest);
  EXPECT_EQ(base.notes, local.notes);
  // Seeding again gives the same cursor.
  EXPECT_EQ(seed_revision_index(context, local.notes, digest).value(), *base.sync);
  // Other notes than the checkpoint's: another device won the race.
  const auto conflict = load_checkpoint_base(context, state_of({five_notes()[0]}));
  // One local note against the checkpoint's five gives a conflict, not a merge; merging is left to
  // `bootstrap_from_checkpoint`.
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind, CoreErrorKind::SyncConflict);
}

// Checks both the outcome and the exact requests for each kind of cursor. A version 2 index needs
// only the HEAD; without one, or with version 1, the checkpoint is also read and compared.
TEST_F(Checkpoint, PrepareSyncBaseTable) {
  const NotebookState local = state_of(five_notes());
  const std::string digest = upload(local);
  const SyncCursor seeded = seed_revision_index(context, local.notes, digest).value();
  SyncCursor without_index = seeded;
  without_index.revision_index.reset();
  SyncCursor old_index = seeded;
  old_index.revision_index->version = 1;
  SyncCursor other_checkpoint = without_index;
  // This has a digest's length but names another checkpoint. Without an index the mismatch is
  // found by the GET and ends in a conflict; the indexed variant below is accepted after the HEAD
  // alone.
  other_checkpoint.checkpoint = std::string(64, '0');
  SyncCursor other_checkpoint_indexed = seeded;
  other_checkpoint_indexed.checkpoint = std::string(64, '0');

  // `requests` lists the expected operations in order, and an empty `error` means the call must
  // succeed.
  struct Case {
    const char* what;
    std::optional<SyncCursor> cursor;
    StoreFault head_fault;
    bool checkpoint_present;
    std::optional<CoreErrorKind> error;
    std::vector<StoreOp> requests;
  };
  const std::vector<Case> cases = {
      {"no cursor", std::nullopt, StoreFault::None, true, std::nullopt, {StoreOp::Get}},
      {"head fails", seeded, StoreFault::Fail, true, CoreErrorKind::S3HttpFailure, {StoreOp::Head}},
      {"checkpoint gone", seeded, StoreFault::None, false, CoreErrorKind::SyncUnavailable, {StoreOp::Head}},
      {"complete index", seeded, StoreFault::None, true, std::nullopt, {StoreOp::Head}},
      {"complete index, other checkpoint",
       other_checkpoint_indexed,
       StoreFault::None,
       true,
       std::nullopt,
       {StoreOp::Head}},
      {"no index", without_index, StoreFault::None, true, std::nullopt, {StoreOp::Head, StoreOp::Get}},
      {"index version 1", old_index, StoreFault::None, true, std::nullopt, {StoreOp::Head, StoreOp::Get}},
      {"no index, other checkpoint",
       other_checkpoint,
       StoreFault::None,
       true,
       CoreErrorKind::SyncConflict,
       {StoreOp::Head, StoreOp::Get}},
  };
  // Kept aside because one row erases the checkpoint and the rows after it need it back.
  const auto checkpoint_bytes = store->objects().at(std::string(kCheckpointObjectName));
  for (const auto& c : cases) {
    if (c.checkpoint_present)
      store->put_raw(std::string(kCheckpointObjectName), checkpoint_bytes);
    else
      store->erase(std::string(kCheckpointObjectName));
    // Only the HEAD can fail, so a row's error comes from the presence check and not from a later
    // read.
    store->fault = [&](const testing_support::StoreRequest& r) {
      return r.op == StoreOp::Head ? c.head_fault : StoreFault::None;
    };
    NotebookState state = local;
    state.sync = c.cursor;
    // Empties the log so that it holds only the requests of the call under test.
    store->take_log();
    const auto result = prepare_sync_base(context, state);
    std::vector<StoreOp> ops;
    for (const auto& r : store->take_log()) ops.push_back(r.op);
    // Compared before the outcome, so failing rows have their requests checked too: "head fails"
    // must stop without a GET.
    EXPECT_EQ(ops, c.requests) << c.what;
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().kind, *c.error) << c.what;
    } else {
      ASSERT_TRUE(result) << c.what;
      // A state that came with a cursor must come back equal, even where the checkpoint was read
      // again. The row without a cursor gains one, so it cannot equal its input.
      if (c.cursor) {
        EXPECT_EQ(*result, state) << c.what;
      }
    }
  }
}

TEST_F(Checkpoint, ForeignVaultAndMissingCheckpoint) {
  const auto missing = bootstrap_from_checkpoint(context, state_of({}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreErrorKind::SyncUnavailable);
  NotebookVault foreign = vault_of(state_of({}));
  // The id is changed after sealing, so the stored vault differs from the context's vault id. The
  // upload accepts it; the bootstrap is what reports a second vault.
  foreign.id = json::VaultId::parse("00000000-0000-4000-8000-000000000001").value();
  ASSERT_TRUE(upload_checkpoint(context, foreign));
  const auto other = bootstrap_from_checkpoint(context, state_of({}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, CoreErrorKind::SyncMultipleVaults);
}

TEST_F(Checkpoint, RemoteCheckpointIsReadOncePerMemo) {
  upload(state_of(five_notes()));
  std::optional<CheckpointNotes> memo;
  // Drops the upload's requests. The first load then fills `memo` and the second is answered from
  // it, which leaves one request for two loads.
  store->take_log();
  EXPECT_EQ(load_remote_checkpoint(context, memo).value().size(), 5u);
  EXPECT_EQ(load_remote_checkpoint(context, memo).value().size(), 5u);
  EXPECT_EQ(store->take_log().size(), 1u);
}

TEST(NoteDigest, DeviceNamesAreTrimmed) {
  Note plain = make_note("a", "T", "B", 1, 2);
  Note spaced = plain;
  plain.device = "desk";
  // An em space is not ASCII, so trimming has to know Unicode white space as well as blanks and
  // tabs.
  spaced.device = " \t desk\xE2\x80\x83";  // ends with an em space
  EXPECT_EQ(note_sync_digest(plain).value(), note_sync_digest(spaced).value());
  Note blank = make_note("a", "T", "B", 1, 2);
  Note without = blank;
  // A name of blanks only must count as no name at all, not as an empty one.
  blank.device = "   ";
  EXPECT_EQ(note_sync_digest(blank).value(), note_sync_digest(without).value());
  // The id is left out; every other member counts.
  Note other_id = without;
  other_id.id = "zzz";
  EXPECT_EQ(note_sync_digest(other_id).value(), note_sync_digest(without).value());
  Note edited = without;
  edited.updated = 3;
  EXPECT_NE(note_sync_digest(edited).value(), note_sync_digest(without).value());
  Note history = without;
  // Device names inside the history are trimmed as well, not just the note's own.
  history.history = std::vector<NoteVersion>{{"t", "b", 1, "  x "}};
  Note history_trimmed = without;
  history_trimmed.history = std::vector<NoteVersion>{{"t", "b", 1, "x"}};
  EXPECT_EQ(note_sync_digest(history).value(), note_sync_digest(history_trimmed).value());
  EXPECT_EQ(normalize_note_for_sync(history), history_trimmed);
}

// The digest is the SHA-256 of the canonical JSON of the normalised note
// without its id, whatever the note holds and however long its texts are.
TEST(NoteDigest, HashesTheCanonicalNoteWithoutItsId) {
  // Mixes characters that JSON writers treat differently: slash, quote, backslash, control bytes,
  // DEL, a two-byte letter and U+2028. The running number keeps the pieces from being identical.
  std::string long_text;
  for (int i = 0; long_text.size() < 40000; ++i)
    long_text += "ab/c\"\\\x01\n\x7F\xC3\xA9\xE2\x80\xA8" + std::to_string(i);
  // The 9000 bytes become 54000 once escaped, so the output is far longer than the input.
  const std::string control_run(9000, '\x02');  // escapes to six bytes each
  // Takes the note by value, so each row starts from an unchanged `base`.
  auto with = [](Note note, auto change) {
    change(note);
    return note;
  };
  const Note base = make_note("n1", "Title \"q\" / x", "<p>a/b</p>", -5, 1700000000000);
  const std::vector<Note> notes = {
      base,
      make_note("n2", "", "", 0, 0),
      with(base, [&](Note& n) { n.body = long_text; }),
      with(base, [&](Note& n) { n.title = control_run; }),
      with(base, [](Note& n) { n.device = "  desk \xE2\x80\x83"; }),
      with(base, [](Note& n) { n.device = " \t "; }),
      with(base,
           [&](Note& n) {
             // Covers a device name to trim, an empty one, and a version with nothing set.
             n.history = std::vector<NoteVersion>{{"v1", long_text, 3, " phone "}, {"v/2", "", -1, ""}, {}};
           }),
      with(base, [](Note& n) { n.history = std::vector<NoteVersion>{}; }),
      with(base,
           [](Note& n) { n.video = json::parse_value("{\"z\":1,\"a\":[\"x/y\",true,null,2.5]}").value(); }),
  };
  for (const Note& note : notes) {
    // Builds the expected value in separate steps: normalise, drop the id, write canonical JSON,
    // hash. The digest must match this for every note.
    Note expected = normalize_note_for_sync(note);
    expected.id.reset();
    EXPECT_EQ(note_sync_digest(note).value(), sha256_hex(note_canonical_json(expected))) << note.title;
  }
  // The loop relies on `note_canonical_json` for its expected value, so this fixed text pins the
  // format itself: keys in alphabetical order, no spaces, and absent members left out.
  EXPECT_EQ(note_sync_digest(make_note("n2", "", "", 0, 0)).value(),
            sha256_hex(std::string_view(R"({"body":"","created":0,"title":"","updated":0})")));
}

}  // namespace
}  // namespace tarnix
