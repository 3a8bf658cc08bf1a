// Pushing and pulling between devices over one in-memory bucket.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/json/base64.hpp"
#include "core/labels.hpp"
#include "core/sync/attachment_scan.hpp"
#include "core/sync/inline_attachments.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/read_ahead_budget.hpp"
#include "core/sync/sync_objects.hpp"
#include "engine_fixture.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::MemorySyncStore;
using testing_support::StoreOp;

// A complete data URL, split across literals that the compiler joins again. Tests that use it in
// several notes rely on the text being identical, because a blob's id is derived from the whole
// URL.
constexpr std::string_view kPng =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// A hostile bucket: it lists every object of one kind at one byte but serves
// each at the full object-size limit, and counts the bytes of that kind it
// served.
class SizeLyingBucket final : public SyncStore {
 public:
  // The extension is kept as a view, so the characters behind it must outlive the bucket; the
  // tests pass the named extension constants.
  SizeLyingBucket(std::shared_ptr<MemorySyncStore> real, std::string_view extension)
      : real_(std::move(real)), extension_(extension) {}
  bool is_remote_store() const override { return true; }
  std::expected<bool, CoreError> head_checkpoint_object() const override {
    return real_->head_checkpoint_object();
  }
  // The real listing is fetched first and then altered in place. Entries of other kinds keep their
  // true size, and a listing error is passed on as it came.
  std::expected<std::vector<ListedObject>, CoreError> list_sync_objects(SyncListScope scope) const override {
    auto listing = real_->list_sync_objects(scope);
    if (listing)
      for (ListedObject& entry : *listing)
        if (is_hashed_object_name(entry.name, extension_)) entry.size = 1;
    return listing;
  }
  std::expected<std::vector<std::uint8_t>, CoreError> get_sync_object(std::string_view name,
                                                                      std::uint64_t limit) const override {
    // Objects of other kinds come from the real store, so a pull can get as far as the chosen
    // kind. For that kind the reply is as long as the limit the caller asked with, and its filler
    // bytes are no sealed object, so the pull has to fail on them.
    if (!is_hashed_object_name(name, extension_)) return real_->get_sync_object(name, limit);
    served_ += limit;
    return std::vector<std::uint8_t>(limit, 0x5a);
  }
  std::expected<StoredObject, CoreError> put_sync_object(std::string_view name,
                                                         std::span<const std::uint8_t> bytes) const override {
    return real_->put_sync_object(name, bytes);
  }
  std::expected<BucketStorageUsage, CoreError> measure_bucket_usage(
      std::optional<std::int64_t> soft_quota_bytes) const override {
    return real_->measure_bucket_usage(soft_quota_bytes);
  }
  std::uint64_t served() const { return served_; }

 private:
  std::shared_ptr<MemorySyncStore> real_;
  std::string_view extension_;
  // Mutable because the store interface is const, and atomic because a runner may call
  // get_sync_object from several threads at once.
  mutable std::atomic<std::uint64_t> served_{0};
};

// Two devices, a and b, share one in-memory bucket but have separate cache folders, so what one
// device cached cannot stand in for a read by the other. A test alternates sync_run, or push and
// pull alone, on the two contexts and passes each returned state into that device's next run,
// since the state carries the sync cursor.
class PushPull : public ::testing::Test {
 protected:
  // The store and the folders are declared before the contexts, because members are initialised in
  // this order and the contexts are built from them.
  std::shared_ptr<MemorySyncStore> store = std::make_shared<MemorySyncStore>();
  TempFolder cache_a, cache_b;
  SyncContext a = make_context(store, cache_a.path());
  SyncContext b = make_context(store, cache_b.path());

  // Both devices start from one checkpoint with the given notes.
  std::pair<NotebookState, NotebookState> start(std::vector<Note> notes) {
    // Device a has to run first: its run puts the notes into the bucket, and b, starting from an
    // empty notebook, then takes them over. The returned states are the ones from before any edit.
    auto first = sync_run(a, state_of(notes)).value();
    auto second = sync_run(b, state_of({})).value();
    return {first, second};
  }

  // Counts by object name alone; the contents are not opened. Each comparison adds 0 or 1.
  std::size_t count(std::string_view extension) {
    std::size_t n = 0;
    for (const auto& [name, bytes] : store->objects()) n += is_hashed_object_name(name, extension);
    return n;
  }

  // Reads a stored change back as a device would: fetch by the name made from its id, open, parse.
  // It has a budget of its own, so looking at records does not use up the context's. A failure at
  // any step throws from value() and fails the test.
  ChangeRecord record_of(const std::string& change_id) {
    std::uint64_t budget = kSyncByteBudget;
    auto plain = fetch_sync_object(a, change_object_name(change_id), labels::kSyncChangeLabel, change_id,
                                   kChangeObjectLimit, true, budget)
                     .value();
    return parse_change_record(plain).value();
  }

  // Finds the change a push made as the difference between the two cursors' applied ids. More or
  // fewer than one new id is reported as a failure, and the empty string returned for none avoids
  // indexing an empty vector.
  std::string only_new(const NotebookState& before, const NotebookState& after) {
    std::vector<std::string> added;
    for (const auto& id : after.sync->applied)
      if (!before.sync->applied.contains(id)) added.push_back(id);
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? std::string() : added[0];
  }
};

TEST_F(PushPull, UnchangedStatePushesNothing) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2)});
  // Taking the log empties it, so what the next check sees are the requests of the push alone and
  // not those of the two first syncs.
  store->take_log();
  const auto pushed = push_local_changes(a, da).value();
  EXPECT_TRUE(store->take_log().empty());
  EXPECT_TRUE(sync_cursors_equal(*pushed.sync, *da.sync));
}

TEST_F(PushPull, NewEditedAndMergedNotesNameTheirParents) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2)});
  // New note: no parent.
  da.notes.push_back(make_note("n2", "New", "x", 3, 3));
  auto pushed = push_local_changes(a, da).value();
  std::string id = only_new(da, pushed);
  EXPECT_EQ(pushed.sync->notes.at("n2").revision, id);
  ChangeRecord record = record_of(id);
  EXPECT_FALSE(record.parent);
  EXPECT_FALSE(record.parents);
  // Edit after the seeded first sync: parent is the seed.
  const std::string seed = pushed.sync->notes.at("n1").revision;
  // The time of the note stays as it was, so the push has to notice the edit by the changed body.
  pushed.notes[0].body = "edited";
  auto edited = push_local_changes(a, pushed).value();
  record = record_of(only_new(pushed, edited));
  EXPECT_EQ(record.parent, seed);
  EXPECT_FALSE(record.parents);
  // A version standing for two heads: parent is its revision, parents both heads.
  NotebookState merged = edited;
  // This reference points into merged, which the push below leaves alone because it returns a new
  // state. That is why v.revision can still be compared afterwards.
  SyncVersion& v = merged.sync->notes.at("n1");
  // A made-up second head with the length of a real id. It stands for no stored change; the push
  // just has to carry it into the record.
  const std::string other(64, '0');
  v.revisions = std::vector<std::string>{v.revision, other};
  merged.notes[0].body = "after merge";
  auto after = push_local_changes(a, merged).value();
  record = record_of(only_new(merged, after));
  EXPECT_EQ(record.parent, v.revision);
  std::vector<std::string> both{v.revision, other};
  // The record is expected to list its parents in ascending order, whatever order the cursor held
  // them in.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(record.parents, both);
  // The new change replaces both heads, so the note is back to a single revision and the list of
  // heads is gone.
  EXPECT_FALSE(after.sync->notes.at("n1").revisions);
}

TEST_F(PushPull, DeletionsInAscendingIdOrder) {
  auto [da, db] = start(
      {make_note("n2", "b", "b", 1, 1), make_note("n1", "a", "a", 1, 1), make_note("n3", "c", "c", 1, 1)});
  // Removes n2 and n1, which stood in that order in the notebook. Writing the deletions in
  // notebook order would put n2 first, so the checks below tell the two orders apart.
  da.notes.erase(da.notes.begin(), da.notes.begin() + 2);
  store->take_log();
  const auto pushed = push_local_changes(a, da).value();
  const auto log = store->take_log();
  ASSERT_EQ(log.size(), 2u);
  // The first 64 characters of an object name are the change id; the extension follows them.
  const ChangeRecord first = record_of(log[0].name.substr(0, 64));
  const ChangeRecord second = record_of(log[1].name.substr(0, 64));
  EXPECT_EQ(first.note_id, "n1");
  EXPECT_EQ(second.note_id, "n2");
  // A record without a note is how a deletion is stored.
  EXPECT_FALSE(first.note);
  EXPECT_FALSE(pushed.sync->notes.contains("n1"));
  EXPECT_FALSE(pushed.sync->notes.contains("n2"));
  EXPECT_EQ(pushed.notes, da.notes);
  // The other device drops them.
  const auto pulled = sync_run(b, db).value();
  ASSERT_EQ(pulled.notes.size(), 1u);
  EXPECT_EQ(pulled.notes[0].id, "n3");
  EXPECT_EQ(pulled.sync->notes.size(), 1u);
}

TEST_F(PushPull, SharedAttachmentIsStoredOnce) {
  auto [da, db] = start({});
  const std::string body = "<img src=\"" + std::string(kPng) + "\">";
  da.notes = {make_note("n1", "a", body, 1, 1), make_note("n2", "b", body, 1, 1)};
  // The same picture now occurs three times: in both bodies and in an older version of the second
  // note. One blob has to serve all three.
  da.notes[1].history = std::vector<NoteVersion>{{"old", body, 1, std::nullopt}};
  const auto pushed = push_local_changes(a, da).value();
  EXPECT_EQ(count("tarnixblob"), 1u);
  EXPECT_EQ(pushed.notes, da.notes);  // the device keeps its inline attachments
  // The id depends on the vault key and the text of the data URL, so the test can work it out
  // without asking the push.
  const std::string blob = derive_object_id(a.vault_key, kPng, labels::kSyncAttachmentLabel);
  for (const auto& id : pushed.sync->applied) {
    const ChangeRecord r = record_of(id);
    EXPECT_EQ(r.note->body, "<img src=\"tarnixblob:" + blob + "\">");
  }
  const auto pulled = sync_run(b, db).value();
  ASSERT_EQ(pulled.notes.size(), 2u);
  // The pull puts the data URL back in place of the reference, in the body here and in the history
  // below.
  EXPECT_EQ(pulled.notes[0].body, body);
  EXPECT_EQ(pulled.notes[1].history->at(0).body, body);
}

// Bodies pushed on one device come back byte for byte on another, whatever
// follows the data URL.
TEST_F(PushPull, InlineAttachmentsRoundTrip) {
  const std::string url(kPng);
  struct Case {
    std::string body;
    // Whether the stored record should hold a reference to a blob instead of the data URL itself.
    bool extracted;
  };
  // A URL is moved to a blob when it has a quote right after "=", a payload that is accepted, and
  // a quote of either kind directly behind it. A fragment, a space or a tag in that last place
  // keeps it inline, as does a missing opening quote or an empty payload. Both outcomes must
  // survive the round trip.
  const std::vector<Case> cases = {
      {"<img src=\"" + url + "\">", true},
      {"<a href='" + url + "'>x</a>", true},
      {"<img src=\"" + url + "#frag\">", false},
      {"<img src=\"" + url + " \">", false},
      {"<img src=\"" + url + "<b>", false},
      {"<img src=" + url + ">", false},  // no quote after "="
      {"text " + url + " text", false},
      {"<img src=\"" + url + "'>", true},  // closed with the other quote
      {"<img src=\"data:image/png;base64,AAAA;base64,BBBB\">", true},
      {"<img src=\"data:image/png;base64,====", false},
      {"<img src=\"data:image/png;base64,\">", false},
  };
  auto [da, db] = start({});
  // Every case edits the same note, so the time goes up by one each time (11, 12, ...) and each
  // body is a later edit of the one before.
  std::int64_t t = 10;
  for (const auto& c : cases) {
    da.notes = {make_note("n", "t", c.body, 1, ++t)};
    da = sync_run(a, da).value();
    const ChangeRecord r = record_of(da.sync->notes.at("n").revision);
    // This looks at the stored record, since the round trip alone would also succeed if nothing
    // were ever extracted.
    EXPECT_EQ(r.note->body.find("tarnixblob:") != std::string::npos, c.extracted) << c.body;
    db = sync_run(b, db).value();
    ASSERT_EQ(db.notes.size(), 1u);
    EXPECT_EQ(db.notes[0].body, c.body);
  }
}

// The largest picture a note may hold (24 MB less 1 KB) travels whole: its
// data URL is one sealed object just under the object limit.
TEST_F(PushPull, TheLargestPictureANoteHoldsTravelsWhole) {
  // 24 * 1024 * 1024 - 1024 = 25,164,800 bytes. In base64 that is 8,388,267 groups of four, or
  // 33,553,068 digits, and the prefix adds 22 more: 1,342 characters below 32 MiB.
  std::string picture(25'164'800, '\0');
  // The first term alone would repeat every 256 bytes. The second shifts the pattern at each
  // 4096-byte block, so neighbouring blocks differ and a swapped or doubled one would show.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 + i / 4096);
  const std::string body =
      "<p>Scan</p><img src=\"data:image/png;base64," +
      json::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size())) +
      "\" alt=\"scan.png\">";
  auto [da, db] = start({});
  da.notes = {make_note("p", "Scan", body, 1, 2)};
  auto pushed = sync_run(a, da);
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  auto pulled = sync_run(b, db);
  ASSERT_TRUE(pulled) << core_error_text(pulled.error());
  ASSERT_EQ(pulled->notes.size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two bodies of
  // over 33 million characters.
  EXPECT_TRUE(pulled->notes[0].body == body) << "the picture did not arrive whole";
}

// A note whose change cannot be stored (its text with all its versions, or
// one of its attachments, over the object limit) would fail every run: the
// run names it and what makes it smaller, not a damaged object.
TEST_F(PushPull, ANoteTooLargeToStoreIsNamed) {
  // The first way to be too large: the current text and 30 older versions of 600,007 characters
  // each come to about 18.6 million characters in one change record, though no single version is
  // large.
  Note versions = make_note("t", "Meeting log", "<p>" + std::string(600'000, 'x') + "</p>", 1, 2);
  versions.history = std::vector<NoteVersion>{};
  for (int i = 0; i < 30; ++i)
    versions.history->push_back(NoteVersion{
        "Meeting log", "<p>" + std::string(600'000, char('a' + i % 26)) + "</p>", i, std::nullopt});
  // The second way: one attachment of 34,000,000 digits, more than the 33,553,068 of the largest
  // picture. The count is a multiple of four, so the length is valid base64 and size is what stops
  // it.
  const Note picture = make_note(
      "p", "Scan", "<img src=\"data:image/png;base64," + std::string(34'000'000, 'A') + "\">", 1, 2);
  for (const Note& note : {versions, picture}) {
    SCOPED_TRACE(note.title);
    auto [da, db] = start({});
    da.notes = {note};
    auto pushed = sync_run(a, da);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().kind, CoreErrorKind::ObjectTooLarge);
    const std::string text = core_error_text(pushed.error());
    // The title is expected between curly quotes, written here as UTF-8 bytes, followed by the
    // advice on what to delete.
    EXPECT_NE(text.find("\xE2\x80\x9C" + note.title +
                        "\xE2\x80\x9D is too large to sync; delete some of its older versions"),
              std::string::npos)
        << text;
    // The user sees the title in the error text, but the debug form must leave it out because it
    // is the user's own content.
    std::string debug;
    debug_core_error(pushed.error(), debug);
    EXPECT_EQ(debug.find(note.title), std::string::npos) << "a note's title in the debug form";
  }
}

TEST_F(PushPull, ConcurrentEditsMerge) {
  auto [da, db] = start({make_note("n1", "T", "base", 1, 10)});
  da.notes[0].body = "from a";
  da.notes[0].updated = 20;
  db.notes[0].body = "from b";
  db.notes[0].updated = 30;
  db.notes[0].device = "  B ";
  // Three runs are needed. The first pushes a's edit, the second lets b merge it with its own and
  // push, and the third brings b's edit to a, which has not seen it before.
  da = sync_run(a, da).value();
  db = sync_run(b, db).value();
  da = sync_run(a, da).value();
  for (const NotebookState* s : {&da, &db}) {
    ASSERT_EQ(s->notes.size(), 1u);
    // The later edit wins (30 against 20) and the losing body is kept as a version in the history,
    // so no text is lost. The device name arrives trimmed.
    EXPECT_EQ(s->notes[0].body, "from b");
    EXPECT_EQ(s->notes[0].device, "B");
    ASSERT_TRUE(s->notes[0].history);
    EXPECT_EQ(s->notes[0].history->at(0).body, "from a");
    // The merged note stands for both edits at once, so its cursor entry names two heads. They are
    // sorted so that both devices write the same list and their cursors compare equal.
    const SyncVersion& v = s->sync->notes.at("n1");
    ASSERT_TRUE(v.revisions);
    EXPECT_EQ(v.revisions->size(), 2u);
    EXPECT_TRUE(std::is_sorted(v.revisions->begin(), v.revisions->end()));
  }
  EXPECT_EQ(da.notes, db.notes);
  EXPECT_TRUE(sync_cursors_equal(*da.sync, *db.sync));
}

TEST_F(PushPull, EditConcurrentWithDeleteSurvives) {
  auto [da, db] = start({make_note("n1", "T", "base", 1, 10), make_note("n2", "U", "gone", 1, 10)});
  da.notes.clear();  // a deletes both
  // Just n1 is edited on b. The deletion of n2 has nothing against it, so n2 shows that an
  // uncontested deletion still takes effect in the same merge.
  db.notes[0].body = "kept";
  db.notes[0].updated = 11;
  da = sync_run(a, da).value();
  db = sync_run(b, db).value();
  da = sync_run(a, da).value();
  for (const NotebookState* s : {&da, &db}) {
    ASSERT_EQ(s->notes.size(), 1u);
    EXPECT_EQ(s->notes[0].body, "kept");
    // The two heads are the deletion and the edit. Keeping both lets a later change name both as
    // parents.
    EXPECT_EQ(s->sync->notes.at("n1").revisions->size(), 2u);
    EXPECT_FALSE(s->sync->notes.contains("n2"));
  }
}

TEST_F(PushPull, NewNotesFromOthersComeLastByCreatedThenId) {
  auto [da, db] = start({make_note("local", "L", "l", 100, 100)});
  // Added in an order that is neither by time nor by id. The two notes created at 5 have to be
  // settled by id, and mm, created at 1, has to move to the front of the three.
  da.notes.push_back(make_note("zz", "z", "z", 5, 5));
  da.notes.push_back(make_note("aa", "a", "a", 5, 5));
  da.notes.push_back(make_note("mm", "m", "m", 1, 1));
  da = sync_run(a, da).value();
  db.notes.insert(db.notes.begin(), make_note("own", "o", "o", 1, 1));
  db = sync_run(b, db).value();
  std::vector<std::string> ids;
  for (const Note& n : db.notes) ids.push_back(*n.id);
  // The device's own notes keep their places, even though local was created at 100, after all the
  // others. Sorting applies just to the arrivals: mm (1), then aa and zz (both 5).
  EXPECT_EQ(ids, (std::vector<std::string>{"own", "local", "mm", "aa", "zz"}));
}

TEST_F(PushPull, QuickReturnAndUnchangedListing) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2)});
  // One more run before the log is emptied, so that the run measured below has nothing left to do.
  da = sync_run(a, da).value();
  store->take_log();
  const auto again = sync_run(a, da).value();
  const auto log = store->take_log();
  // An idle run costs two requests: one look at the checkpoint and one listing. No object is read
  // and none is written.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].op, StoreOp::Head);
  EXPECT_EQ(log[1].op, StoreOp::List);
  EXPECT_EQ(again, da);
  // The full rebuild fetches nothing new and keeps order and versions.
  const auto rebuilt = pull_remote_changes(a, da, false).value();
  for (const auto& r : store->take_log()) EXPECT_NE(r.op, StoreOp::Get);
  EXPECT_EQ(rebuilt, da);
}

TEST_F(PushPull, ListingMustHoldEveryAppliedChange) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2)});
  da.notes[0].body = "x";
  da = sync_run(a, da).value();
  // The cursor says this change was applied, but the bucket no longer lists it. The pull must
  // report that instead of treating the shorter listing as a valid state.
  store->erase(change_object_name(*da.sync->applied.begin()));
  const auto pulled = pull_remote_changes(a, da, true);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().kind, CoreErrorKind::SyncUnavailable);
}

TEST_F(PushPull, CursorWithoutIndexRebuildsFromTheCheckpoint) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2), make_note("n2", "U", "C", 1, 2)});
  da.notes[0].body = "x";
  da = sync_run(a, da).value();
  NotebookState old = db;
  // Without the index the cursor still names revisions, but not how they descend from one another.
  // The starting revisions can be had again from the checkpoint, which is why one read of it is
  // expected.
  old.sync->revision_index.reset();
  store->take_log();
  const auto pulled = pull_remote_changes(b, old, false).value();
  std::size_t checkpoint_reads = 0;
  for (const auto& r : store->take_log()) checkpoint_reads += r.name == kCheckpointObjectName;
  EXPECT_EQ(checkpoint_reads, 1u);
  EXPECT_EQ(pulled.sync->revision_index->version, 2);
  EXPECT_EQ(pulled.notes[0].body, "x");
  // The seeds come from the shared checkpoint, so b's rebuilt index must agree with the one a has
  // kept all along.
  EXPECT_EQ(pulled.sync->revision_index->seeds, da.sync->revision_index->seeds);
}

TEST_F(PushPull, ParentOfAnotherNoteIsRefused) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2), make_note("n2", "U", "C", 1, 2)});
  ChangeRecord bad;
  bad.note_id = "n1";
  // The parent is a real revision, but of n2. The record is sealed with the vault's own key, so it
  // opens without error and the pull has to find the mismatch from the contents.
  bad.parent = da.sync->notes.at("n2").revision;
  bad.note = make_note("n1", "T", "hijack", 1, 3);
  std::set<std::string> known;
  std::uint64_t budget = kSyncByteBudget;
  ASSERT_TRUE(seal_change_record(a, bad, known, budget));
  const auto pulled = pull_remote_changes(b, db, false);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().kind, CoreErrorKind::SyncUnavailable);
}

TEST_F(PushPull, ForeignListingNamesAreIgnored) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2)});
  // Upper-case digits do not make an object name, so this entry is passed over. The blob below has
  // a well-formed name, but no note refers to it, so its three bytes are not opened.
  store->put_raw(std::string(64, 'A') + ".tarnixchange", {1, 2, 3});
  store->put_raw(std::string(64, 'a') + ".tarnixblob", {1, 2, 3});
  EXPECT_TRUE(pull_remote_changes(b, db, false));
}

TEST_F(PushPull, PlaintextBudgetCountsOnlyNewRecords) {
  auto [da, db] = start({});
  da.notes = {make_note("n1", "T", std::string(3000, 'x'), 1, 2)};
  da = sync_run(a, da).value();
  SyncContext tight = make_context(store);
  // The one new note has a body of 3000 characters, more than the whole allowance, so this pull
  // cannot bring even a part of the notes and ends with an error.
  tight.budgets.plaintext = 1000;
  const auto refused = pull_remote_changes(tight, db, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreErrorKind::SyncBudgetExceeded);
  // The device that pushed it has it applied: no charge.
  NotebookState unindexed = da;
  // Clearing the index makes the pull look at the record again, while the applied set still names
  // it. The same tight budget now suffices, because the charge depends on whether a change is new
  // to the device.
  unindexed.sync->revision_index->changes.clear();
  EXPECT_TRUE(pull_remote_changes(tight, unindexed, false));
}

TEST_F(PushPull, BlobReferencesAreRestoredOnlyWhenQuoted) {
  auto [da, db] = start({});
  const std::string url(kPng);
  da.notes = {make_note("n1", "T", "<img src='" + url + "'>", 1, 2)};
  // This sync is here to put the blob into the bucket; the cases below do not use the note, they
  // refer to the blob by its id.
  da = sync_run(a, da).value();
  const std::string blob = derive_object_id(a.vault_key, url, labels::kSyncAttachmentLabel);
  struct Case {
    std::string body;
    std::string expected;
  };
  // A reference is restored when it follows "=" and a quote, has a full lower-case id and ends at
  // a quote of either kind. Text behind the id, an id of 63 digits or an upper-case digit leaves
  // it as it stands.
  const std::vector<Case> cases = {
      {"=\"tarnixblob:" + blob + "'", "=\"" + url + "'"},
      {"=\"tarnixblob:" + blob + "\"=\"tarnixblob:" + blob + "\"", "=\"" + url + "\"=\"" + url + "\""},
      {"=\"tarnixblob:" + blob + "#x\"", "=\"tarnixblob:" + blob + "#x\""},
      {"='tarnixblob:" + blob.substr(0, 63) + "'", "='tarnixblob:" + blob.substr(0, 63) + "'"},
      {"=\"tarnixblob:" + std::string(1, 'A') + blob.substr(1) + "\"",
       "=\"tarnixblob:" + std::string(1, 'A') + blob.substr(1) + "\""},
      {"no references", "no references"},
  };
  for (const auto& c : cases) {
    // Fresh budgets for every case, so what is missing afterwards is the charge of that case
    // alone.
    std::uint64_t bytes_left = kSyncByteBudget, plain_left = kPullPlaintextBudget;
    EXPECT_EQ(inline_attachment_references(c.body, b, bytes_left, plain_left).value(), c.expected);
    // A reference is 11 characters of prefix and 64 of id, 75 in all, so each one restored
    // lengthens the body by the URL's size less 75. The second case grows by twice that, giving 2
    // references and a charge of two URLs: a blob used twice is charged twice.
    const std::size_t refs = (c.expected.size() - c.body.size()) / (url.size() - 75);
    EXPECT_EQ(kPullPlaintextBudget - plain_left, refs * url.size()) << c.body;
  }
}

// Reading records ahead with a runner gives the ordered pull's result, and
// its first error.
TEST_F(PushPull, RunnerGivesTheOrderedResult) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2)});
  for (int i = 0; i < 12; ++i) {
    da.notes.push_back(
        make_note("m" + std::to_string(i), "t", "<img src='" + std::string(kPng) + "'>", i, i));
    // Syncs after notes 0, 3, 6 and 9; the last two notes go up with the edit below. With the
    // edited first note the bucket holds 13 notes to bring.
    if (i % 3 == 0) da = sync_run(a, da).value();
  }
  da.notes[0].body = "edit";
  da = sync_run(a, da).value();
  const auto runner = std::make_shared<ThreadSyncRunner>(4);
  struct Case {
    const char* what;
    std::uint64_t byte_budget;
    bool damage;
  };
  for (const auto& c : std::vector<Case>{{"plain", kSyncByteBudget, false},
                                         {"tight budget", 3000, false},
                                         {"damaged record", kSyncByteBudget, true}}) {
    // Each case works on its own copy of the bucket, so the damaged record does not reach another
    // case.
    auto bucket = std::make_shared<MemorySyncStore>();
    for (const auto& [name, bytes] : store->objects()) bucket->put_raw(name, bytes);
    if (c.damage) {
      // The third id in order, so there are records before and after it, and a pull that reads
      // ahead may meet the damage before its turn.
      const std::string victim = change_object_name(*std::next(da.sync->applied.begin(), 2));
      auto bytes = bucket->objects().at(victim);
      // One flipped bit is enough for the sealed object to be refused when it is opened.
      bytes[20] ^= 1;
      bucket->put_raw(victim, bytes);
    }
    // Separate, empty caches: with a shared one, the second pull could find the records of the
    // first and read nothing ahead.
    TempFolder one, two;
    SyncContext ordered = make_context(bucket, one.path());
    SyncContext ahead = make_context(bucket, two.path());
    ordered.budgets.bytes = ahead.budgets.bytes = c.byte_budget;
    ahead.runner = runner;
    const auto expected = pull_remote_changes(ordered, db, false);
    const auto got = pull_remote_changes(ahead, db, false);
    ASSERT_EQ(got.has_value(), expected.has_value()) << c.what;
    // Running out of budget is no error here, because some notes still arrive. Damage is the one
    // case that must fail.
    EXPECT_EQ(expected.has_value(), !c.damage) << c.what;
    if (expected) {
      EXPECT_EQ(*got, *expected) << c.what;
      // A tight budget brings part of the notes; the next run the rest.
      if (c.byte_budget == kSyncByteBudget) {
        EXPECT_EQ(got->notes.size(), 13u);
      } else {
        EXPECT_GT(got->notes.size(), 1u);
        EXPECT_LT(got->notes.size(), 13u);
      }
    } else {
      EXPECT_EQ(got.error().kind, expected.error().kind) << c.what;
    }
  }
}

// With a runner, the pull learns the first records while later ones are
// still being read: the read of the last record is held until the first one
// has been taken in turn (its cache file written), which a pull that waited
// for every read before learning any would never reach (the hold ends after a
// while so that such a pull still ends).
TEST_F(PushPull, RecordsAreLearnedWhileLaterOnesAreRead) {
  auto [da, db] = start({});
  for (int i = 0; i < 20; ++i) da.notes.push_back(make_note("n" + std::to_string(i), "t", "b", i, i));
  da = sync_run(a, da).value();
  std::vector<std::string> records;
  for (const auto& [name, bytes] : store->objects())
    if (is_hashed_object_name(name, kChangeExtension)) records.push_back(name);
  // The pull takes records in the order of their names, so after sorting the front is the first
  // one learned and the back is the last one read.
  std::sort(records.begin(), records.end());
  ASSERT_EQ(records.size(), 20u);
  const std::string first_id = records.front().substr(0, kObjectIdLength);
  const std::filesystem::path first_cached =
      cached_object_path(b, labels::kSyncChangeLabel, first_id).value();
  bool held_until_learned = false;
  store->before_request = [&](const testing_support::StoreRequest& request) {
    if (request.op != StoreOp::Get || request.name != records.back()) return;
    // Waits at most 2000 times 10 ms, about 20 seconds. The flag stays false if the cache file has
    // not appeared by then.
    for (int i = 0; i < 2000 && !held_until_learned; ++i) {
      held_until_learned = std::filesystem::exists(first_cached);
      if (!held_until_learned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // Two threads, so that one can be held in the last read while the other goes on.
  b.runner = std::make_shared<ThreadSyncRunner>(2);
  const auto pulled = pull_remote_changes(b, db, false);
  // The hook refers to locals of this test, while the store belongs to the fixture and lives
  // longer.
  store->before_request = nullptr;
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->notes.size(), 20u);
  EXPECT_TRUE(held_until_learned) << "no record was learned before every read had ended";
}

// Reading ahead plans by the byte budget, not by the listed sizes: a bucket
// that lists its records small but serves them large gets no more read from
// it than the budget allows, and the pull ends with the ordered pull's error.
TEST_F(PushPull, ReadingAheadHoldsNoMoreThanTheBudgetWhateverTheListingClaims) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2)});
  for (int i = 0; i < 10; ++i) {
    da.notes.push_back(make_note("m" + std::to_string(i), "t", "b", i, i));
    da = sync_run(a, da).value();
  }
  // Room for three records at their limit, against four threads. Planning by the listed size of
  // one byte would start all four at once and pass the budget.
  const std::uint64_t budget = 3 * kChangeObjectLimit;
  const auto ordered_bucket = std::make_shared<SizeLyingBucket>(store, kChangeExtension);
  const auto ahead_bucket = std::make_shared<SizeLyingBucket>(store, kChangeExtension);
  TempFolder one, two;
  SyncContext ordered = make_context(ordered_bucket, one.path());
  SyncContext ahead = make_context(ahead_bucket, two.path());
  ordered.budgets.bytes = ahead.budgets.bytes = budget;
  ahead.runner = std::make_shared<ThreadSyncRunner>(4);
  const auto expected = pull_remote_changes(ordered, db, false);
  const auto got = pull_remote_changes(ahead, db, false);
  ASSERT_FALSE(expected);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, expected.error().kind);
  EXPECT_LE(ahead_bucket->served(), budget) << "read ahead past the budget";
}

// Reads started one by one as others end: each holds its limit until it ends,
// then the bytes that came, however many the bucket sent.
TEST(ReadAheadBudget, AReadStartsOnlyWhenItsLimitFitsBesideThoseUnderWay) {
  struct Step {
    const char* name;
    std::optional<std::uint64_t> ended;  // none: try to start one
    bool starts = false;
  };
  // Traced with 100 in all and 30 a read: three starts hold 90, so the fourth is refused. One ends
  // with 5, leaving 65 taken and room for a start, which makes 95. Then one ends with 1,000, which
  // overdraws the budget; the remainder must count as nothing and not wrap round to a huge number.
  const std::vector<Step> steps = {
      {"first", std::nullopt, true},        {"second", std::nullopt, true},
      {"third", std::nullopt, true},        {"fourth: 10 left", std::nullopt, false},
      {"one ends small", 5, false},         {"fits again", std::nullopt, true},
      {"5 left", std::nullopt, false},      {"one ends large", 1'000, false},
      {"nothing left", std::nullopt, false}};
  ReadAheadBudget budget(100, 30);
  for (const Step& step : steps) {
    // A step with a byte count ends a read and checks nothing itself; its effect shows in the next
    // attempt to start.
    if (step.ended)
      budget.end_read(*step.ended);
    else
      EXPECT_EQ(budget.try_start_read(), step.starts) << step.name;
  }
  EXPECT_EQ(budget.reads_that_fit(5), 0u);
}

// The attachment blobs that a pull reads ahead follow the same rule.
TEST_F(PushPull, ReadingBlobsAheadHoldsNoMoreThanTheBudget) {
  auto [da, db] = start({make_note("n1", "T", "B", 1, 2)});
  for (int i = 0; i < 6; ++i) {
    // Payloads of 4, 8, up to 24 digits: each is valid base64 and each differs, so the six notes
    // need six blobs.
    const std::string image = "data:image/png;base64," + std::string(4 * (i + 1), 'Q');
    da.notes.push_back(make_note("m" + std::to_string(i), "t", "<img src='" + image + "'>", i, i));
  }
  da = sync_run(a, da).value();
  // Room for two blobs at their limit, and the small records.
  const std::uint64_t budget = 2 * kBlobObjectLimit + kChangeObjectLimit;
  // These buckets lie about blobs but serve change records truthfully, so the pull learns all the
  // notes and reaches the blobs.
  const auto ordered_bucket = std::make_shared<SizeLyingBucket>(store, kBlobExtension);
  const auto ahead_bucket = std::make_shared<SizeLyingBucket>(store, kBlobExtension);
  TempFolder one, two;
  SyncContext ordered = make_context(ordered_bucket, one.path());
  SyncContext ahead = make_context(ahead_bucket, two.path());
  ordered.budgets.bytes = ahead.budgets.bytes = budget;
  ahead.runner = std::make_shared<ThreadSyncRunner>(1);
  const auto expected = pull_remote_changes(ordered, db, false);
  const auto got = pull_remote_changes(ahead, db, false);
  ASSERT_FALSE(expected);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, expected.error().kind);
  // Every blob served counts its full limit, so more than one limit means a second blob was asked
  // for although the first cannot be opened.
  EXPECT_GT(ahead_bucket->served(), kBlobObjectLimit) << "blobs were read ahead";
  EXPECT_LE(ahead_bucket->served(), budget) << "read ahead past the budget";
}

// With a runner, a change record is written as soon as its blobs are stored,
// not after the rest of its window.
TEST_F(PushPull, ARecordFollowsItsBlobsWithoutWaitingForTheWindow) {
  auto [da, db] = start({});
  da.notes.push_back(make_note("n0", "t", "<img src='" + std::string(kPng) + "'>", 1, 1));
  for (int i = 1; i < 6; ++i) da.notes.push_back(make_note("n" + std::to_string(i), "t", "b", i, i));
  a.runner = std::make_shared<ThreadSyncRunner>(1);  // one at a time: the order is the scheduler's
  store->take_log();
  const auto pushed = push_local_changes(a, da).value();
  std::vector<std::string> puts;
  for (const auto& request : store->take_log())
    if (request.op == StoreOp::Put) puts.push_back(request.name);
  // One blob and six records, since the other five notes have no picture. With a single thread the
  // log shows the order in which the scheduler handed out the work.
  ASSERT_EQ(puts.size(), 7u);
  EXPECT_TRUE(is_hashed_object_name(puts[0], kBlobExtension));
  EXPECT_EQ(puts[1], change_object_name(pushed.sync->notes.at("n0").revision));
}

// With a runner, the stores of later changes go on while an earlier one is
// slow: the first write is held until many more have started (a push that
// waited for a group of stores to end before starting the next would never
// get there; the hold ends after a while so that such a push still ends).
TEST_F(PushPull, ASlowStoreDoesNotHoldBackTheStoresQueuedAfterIt) {
  auto [da, db] = start({});
  for (int i = 0; i < 200; ++i) da.notes.push_back(make_note("n" + std::to_string(i), "t", "b", i, i));
  constexpr int kLater = 150;
  // The hook runs on several threads at once and they share the counter, so it is changed and read
  // under this mutex.
  std::mutex mutex;
  std::condition_variable started;
  int puts = 0;
  bool held_until_enough = false;
  store->before_request = [&](const testing_support::StoreRequest& request) {
    if (request.op != StoreOp::Put) return;
    std::unique_lock lock(mutex);
    // Every store but the first just counts itself, wakes the held one and goes on.
    if (++puts > 1) {
      started.notify_all();
      return;
    }
    // Waiting releases the mutex, so the other stores can count. The result is false if 20 seconds
    // pass before 151 stores have started, and the test then fails at its end.
    held_until_enough = started.wait_for(lock, std::chrono::seconds(20), [&] { return puts > kLater; });
  };
  a.runner = std::make_shared<ThreadSyncRunner>(2);
  const auto pushed = push_local_changes(a, da);
  store->before_request = nullptr;
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->sync->notes.size(), 200u);
  EXPECT_TRUE(held_until_enough) << "the stores after a slow one waited for it";
}

// A blob that fails in the middle of a window: no record naming it is
// written, and the push ends with the ordered push's error.
TEST_F(PushPull, AFailedBlobInTheMiddleOfAWindowLeavesNoRecordNamingIt) {
  auto [da, db] = start({});
  auto image_note = [](int i) {
    // The payload length depends on the index, so every note has a blob of its own and failing one
    // blob concerns one note.
    const std::string image = "data:image/png;base64," + std::string(4 * (i + 1), 'Q');
    return make_note("m" + std::to_string(i), "t", "<img src='" + image + "'>", i, i);
  };
  for (int i = 0; i < 12; ++i) da.notes.push_back(image_note(i));
  // Builds note 5 again and plans its attachments with the same key, which gives the name its blob
  // will have in the push.
  Note middle = image_note(5);
  const std::string failing =
      blob_object_name(plan_inline_attachments(middle.body, a.vault_key).blobs.at(0).blob_id);
  const std::string failing_id = failing.substr(0, kObjectIdLength);
  // The fault stays in force for the ordered push and for all pushes with a runner, so they meet
  // the same failure.
  store->fault = [&](const testing_support::StoreRequest& request) {
    return request.op == StoreOp::Put && request.name == failing ? testing_support::StoreFault::Fail
                                                                 : testing_support::StoreFault::None;
  };
  const auto expected = push_local_changes(a, da);
  ASSERT_FALSE(expected);
  // The same unsynced state is pushed each time. One thread keeps the scheduler's order, while
  // four and eight let stores of later notes overtake the failing one.
  for (const std::size_t limit : {1, 4, 8}) {
    SCOPED_TRACE(limit);
    // A copy, so that a itself keeps working without a runner.
    SyncContext ahead = a;
    ahead.runner = std::make_shared<ThreadSyncRunner>(limit);
    const auto got = push_local_changes(ahead, da);
    ASSERT_FALSE(got);
    EXPECT_EQ(core_error_debug_text(got.error()), core_error_debug_text(expected.error()));
  }
  store->fault = nullptr;
  EXPECT_FALSE(store->objects().contains(failing));
  std::size_t records = 0;
  // Opens every record left by all the pushes together; a single one that names the failed blob
  // would send other devices after an object that is not there.
  for (const auto& [name, bytes] : store->objects()) {
    if (!is_hashed_object_name(name, kChangeExtension)) continue;
    const std::string id = name.substr(0, kObjectIdLength);
    const ChangeRecord record =
        parse_change_record(open_sync_object(a, bytes, labels::kSyncChangeLabel, id).value()).value();
    ASSERT_TRUE(record.note);
    EXPECT_EQ(record.note->body.find(failing_id), std::string::npos) << "a record names the failed blob";
    ++records;
  }
  // Notes m0 to m4 come before the failing m5, which makes five records. This also keeps the loop
  // above from passing on an empty bucket.
  EXPECT_GE(records, 5u) << "the records before the failure were written";
}

}  // namespace
}  // namespace tarnix
