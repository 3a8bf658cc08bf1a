// Randomised three-device runs over one bucket: seeded edits, offline
// periods, push-only and full runs, runs whose result is lost, interleaved
// concurrent runs and bucket faults. At the end every device syncs until
// nothing new is created, and the devices must agree without losing edits.
//
// Some single runs use a parallel runner: each is compared with the ordered
// run of the same device on a copy of the bucket and of its cache folder,
// under the same faults (a fault depends only on the request and how often
// this run made it), and must give the same state or the same error.
//
// TARNIX_SYNC_SEEDS=<n> runs n random seeds instead of the fixed set; a
// failure names its seed, and TARNIX_SYNC_SEED=<seed> replays it exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/labels.hpp"
#include "core/s3/s3_client.hpp"
#include "core/sync/attachment_scan.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/inline_attachments.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/recording_sync_store.hpp"
#include "core/sync/resolve_heads.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/util/hex.hpp"
#include "engine_fixture.hpp"
#include "tests/support/memory_bucket.hpp"
#include "turn_scheduler.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::BucketFault;
using testing_support::BucketRequest;
using testing_support::MemoryBucket;

// Index of the device whose run the current thread carries out, or -1. The request hook leaves
// threads with -1 out of the turn taking, which covers runs made on the main thread.
thread_local int t_device = -1;

// Adjacent literals join, so the first entry contains image/png, one of the texts that
// check_sealed looks for in the stored bytes.
const std::vector<std::string> kDataUrls = {
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
    "data:image/gif;base64,R0lGODlhAQABAAAAACw=",
    "data:text/plain;charset=utf-8;base64,bWFya2VyLWluc2lkZQ==",
};

// Chooses the faults of one run from the request itself and how often the
// run made it, so that runs issuing their requests in other orders meet the
// same faults.
class FaultDice {
 public:
  // Clearing the counts makes each run begin at occurrence zero. Two dice started with the same
  // salt and flags therefore give the same answers to the same requests, whatever order they
  // arrive in.
  void start(std::uint64_t salt, bool on, bool order_free) {
    std::lock_guard lock(mutex_);
    salt_ = salt;
    on_ = on;
    order_free_ = order_free;
    counts_.clear();
  }
  // start takes the mutex itself, so the lock must not already be held here.
  void stop() { start(0, false, false); }

  // The answer depends on the salt, the request text and its occurrence number. The mutex guards
  // the counts because a parallel runner may issue requests from several threads.
  BucketFault choose(const BucketRequest& r) {
    std::lock_guard lock(mutex_);
    if (!on_) return BucketFault::None;
    // Listings get a text of their own, so their occurrences are not counted together with reads
    // of an object that has the same key.
    const std::string what = r.method + (r.listing ? " list" : " ") + r.key;
    std::uint64_t h = 1469598103934665603ULL ^ salt_;
    for (const char c : what) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
    // The first occurrence adds zero and later ones a different value each, so a repeated request
    // gets a new draw and a retry can succeed.
    h ^= counts_[what]++ * 0x9e3779b97f4a7c15ULL;
    h = (h ^ (h >> 31)) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 29;
    // Remainders 0 to 5 of 100 give a fault, about 6 in 100 requests. The kind is then chosen from
    // the bits above the lowest 16.
    if (h % 100 >= 6) return BucketFault::None;
    const auto pick = (h >> 16) % 3;
    if (r.method == "PUT")
      return std::array{BucketFault::Status500, BucketFault::StoreThenLose, BucketFault::Answer412}[pick];
    if (r.listing) {
      // Which key is the newest depends on the order of the run's own writes.
      if (order_free_) return pick == 0 ? BucketFault::Status500 : BucketFault::ListStopEarly;
      return std::array{BucketFault::Status500, BucketFault::ListStopEarly,
                        BucketFault::ListOmitNewest}[pick];
    }
    // Requests that neither write nor list, such as reads and HEADs, have just this one kind of
    // fault.
    return BucketFault::Status500;
  }

 private:
  std::mutex mutex_;
  std::uint64_t salt_ = 0;
  bool on_ = false;
  bool order_free_ = false;
  // Request text to the number of times this run has made it; filled only while faults are on.
  std::map<std::string, std::uint64_t> counts_;
};

// The cache folder lasts for the whole scenario, across failed and lost runs, while the state is
// replaced only when a run's result is kept.
struct Device {
  int index = 0;
  TempFolder cache;
  NotebookState state = state_of({});
  std::string device_name;
};

// One generator drives the whole scenario, so the sequence of draws is part of what a seed means:
// an added or removed draw changes all later steps. Draws are made on the main thread only, since
// worker threads would take them in a varying order.
class Harness {
 public:
  explicit Harness(std::uint64_t seed) : seed_(seed), rng_(seed) {
    // Both hooks hold this, so the harness has to stay at its address for as long as the bucket
    // can receive requests.
    bucket_->before_request = [this](const BucketRequest&) {
      if (scheduler_ && t_device >= 0) scheduler_->arrive(t_device);
    };
    bucket_->fault = [this](const BucketRequest& r) { return dice_.choose(r); };
    // Small listing pages; every fourth seed on a service without conditional writes.
    bucket_->page_size = 1 + rng_() % 7;
    bucket_->conditional_put = seed % 4 != 3;
    store_ = client_of(bucket_);
    for (int i = 0; i < 3; ++i) {
      devices_[i].index = i;
      // The blanks exercise the trimming of device names. check_sealed searches for the trimmed
      // form, such as devmark0x.
      devices_[i].device_name = "  devmark" + std::to_string(i) + "x ";
    }
  }

  void run() {
    // The first device creates the checkpoint alone: two devices that both
    // start a vault end in SyncConflict by design (and, on a service without
    // conditional writes, the later checkpoint silently replaces the first).
    create(devices_[0]);
    RunResult first = run_device(devices_[0], true);
    ASSERT_TRUE(first.ok) << "seed " << seed_ << ": " << first.error;
    // Saved directly instead of through keep, because the simulated crash there could lose the
    // state this first run returned.
    devices_[0].state = std::move(*first.after);
    // Between 30 and 49 steps. The ranges below give 22 in 100 creations, 23 edits, 7 removals, 28
    // single runs and 20 concurrent runs.
    const int steps = 30 + static_cast<int>(rng_() % 20);
    for (int step = 0; step < steps; ++step) {
      const auto roll = rng_() % 100;
      Device& d = devices_[rng_() % 3];
      if (roll < 22) {
        create(d);
      } else if (roll < 45) {
        edit(d);
      } else if (roll < 52) {
        remove(d);
      } else if (roll < 80) {
        single_run(d);
      } else {
        concurrent_runs();
      }
      // A fatal assertion inside a helper returns only from that helper, so the loop has to ask
      // for it or it would go on with a broken state.
      if (::testing::Test::HasFatalFailure()) return;
    }
    settle();
  }

 private:
  // Five random bytes become ten hex digits, which makes each text easy to find. All of them are
  // remembered so that check_sealed can look for them in the stored objects.
  std::string marker(std::string_view kind) {
    std::array<std::uint8_t, 5> raw{};
    for (auto& b : raw) b = static_cast<std::uint8_t>(rng_());
    std::string text = std::string(kind) + "mark" + to_hex(raw);
    markers_.push_back(text);
    return text;
  }

  // About one body in three carries an attachment, in either kind of quotes, and one in four of
  // those has a fragment after the data, so that the scan for attachments meets all these
  // spellings.
  std::string body() {
    std::string out = "<p>" + marker("body") + "</p>";
    if (rng_() % 3 == 0) {
      const std::string& url = kDataUrls[rng_() % kDataUrls.size()];
      const char quote = rng_() % 2 ? '"' : '\'';
      const std::string tail = rng_() % 4 == 0 ? "#frag" : "";
      out += "<img src=" + std::string(1, quote) + url + tail + std::string(1, quote) + ">";
    }
    return out;
  }

  void create(Device& d) {
    std::array<std::uint8_t, 16> raw{};
    for (auto& b : raw) b = static_cast<std::uint8_t>(rng_());
    // The clock is shared by the three devices and moves on with each creation and edit, so two
    // local changes do not get the same time.
    ++clock_;
    Note note = make_note(to_hex(raw), marker("title"), body(), clock_, clock_);
    note.device = d.device_name;
    d.state.notes.push_back(std::move(note));
  }

  // Half of the edits put the old version at the front of the history and half overwrite it
  // without a trace, so runs meet both kinds of note.
  void edit(Device& d) {
    if (d.state.notes.empty()) return;
    Note& note = d.state.notes[rng_() % d.state.notes.size()];
    if (rng_() % 2) {
      if (!note.history) note.history.emplace();
      note.history->insert(note.history->begin(),
                           NoteVersion{note.title, note.body, note.updated, note.device});
    }
    if (rng_() % 3 == 0) note.title = marker("title");
    note.body = body();
    note.updated = ++clock_;
    // A blank name stands for an edit without a device, which the digest and the merge have to
    // treat like a missing one.
    note.device = rng_() % 2 ? d.device_name : std::string("   ");
  }

  // Only the note goes; the cursor still lists it. The next run has to recognise the deletion from
  // that difference.
  void remove(Device& d) {
    if (d.state.notes.empty()) return;
    d.state.notes.erase(d.state.notes.begin() + static_cast<long>(rng_() % d.state.notes.size()));
  }

  // RunnerComparison borrows client_of, so both classes use the same settings and vault id.
  friend class RunnerComparison;
  static std::shared_ptr<S3Client> client_of(std::shared_ptr<MemoryBucket> bucket) {
    S3SyncConfig settings;
    settings.endpoint = "http://127.0.0.1:9";
    settings.region = "us-east-1";
    settings.bucket = "bucket";
    settings.path_style = true;
    settings.access_key_id = "AKIDTEST";
    return std::make_shared<S3Client>(settings, SecureString("secret"), std::move(bucket), test_vault_id());
  }

  // Mirrors the folder layout of the bucket by suffix. Any name without one of the two suffixes
  // maps to the checkpoint, so pass only names of objects that exist in this layout.
  std::string key_of(std::string_view name) const {
    const std::string root = "tarnix-v1/" + test_vault_id().to_lower() + "/";
    if (name.ends_with(".tarnixchange")) return root + "changes/" + std::string(name);
    if (name.ends_with(".tarnixblob")) return root + "blobs/" + std::string(name);
    return root + "checkpoint.tarnixvault";
  }

  // One run of a device; its result is kept unless the device "crashes".
  struct RunResult {
    bool ok = false;
    bool pull = false;
    // The state as it was handed to the run. keep uses it to detect a changed input and to tell
    // newly applied ids from known ones.
    NotebookState before;
    // Empty after a failed run; error is filled in that case.
    std::optional<NotebookState> after;
    std::vector<WrittenObject> written;
    std::string error;
  };

  RunResult run_device(Device& d, bool pull, std::shared_ptr<SyncRunner> runner = nullptr) {
    return run_on(store_, d.cache.path(), d, pull, std::move(runner));
  }

  // Works on the device and cache it is given and leaves rng_ and the other devices alone, so
  // concurrent_runs can call it from several threads.
  RunResult run_on(std::shared_ptr<SyncStore> store, const std::filesystem::path& cache, Device& d, bool pull,
                   std::shared_ptr<SyncRunner> runner) {
    auto recording = std::make_shared<RecordingSyncStore>(std::move(store));
    SyncContext context = make_context(recording, cache);
    context.runner = std::move(runner);
    RunResult result;
    result.pull = pull;
    result.before = d.state;
    auto outcome = sync_run(context, d.state, pull);
    // Taken before looking at the outcome, because a run that failed half way may have created
    // objects too.
    result.written = recording->take_written();
    result.ok = outcome.has_value();
    if (outcome)
      result.after = std::move(*outcome);
    else
      result.error = core_error_debug_text(outcome.error());
    return result;
  }

  // Decides what a device remembers of a run. A failed run leaves the state as it was; a
  // successful one is checked and its newly applied ids are noted before the result may be lost.
  void keep(Device& d, RunResult& r) {
    EXPECT_EQ(d.state, r.before) << "seed " << seed_ << ": a run changed its input";
    if (!r.ok) return;
    check_run(*r.after, r.pull);
    if (r.after->sync) {
      for (const auto& id : r.after->sync->applied)
        if (!r.before.sync || !r.before.sync->applied.contains(id)) acknowledged_.insert(id);
    }
    // One successful run in eight loses its result. Its ids already count as acknowledged, since
    // the objects are in the bucket and have to reach all devices in spite of the crash.
    if (rng_() % 8 == 0) return;  // crashed before saving
    d.state = std::move(*r.after);
  }

  void single_run(Device& d) {
    const bool faults = rng_() % 3 == 0;
    const bool pull = rng_() % 4 != 0;
    const bool parallel = rng_() % 2 == 0;
    // Drawn before the branch, so a parallel and an ordered run take the fault salt from the same
    // place in the sequence.
    const std::uint64_t salt = rng_();
    RunResult r;
    if (parallel) {
      r = compared_run(d, pull, faults, salt);
    } else {
      // Without a twin to match, the run may also meet the listing fault that hides the newest
      // key.
      dice_.start(salt, faults, false);
      r = run_device(d, pull);
    }
    // settle expects runs without faults, so the dice must not stay on after a step.
    dice_.stop();
    keep(d, r);
  }

  // A run with a parallel runner, checked against the ordered run of the same
  // device on a copy of the bucket and of its cache, under the same faults.
  RunResult compared_run(Device& d, bool pull, bool faults, std::uint64_t salt) {
    // The bucket and the cache folder are both copied before the real run, which changes them. The
    // twin would otherwise start from the result it is meant to check.
    auto twin = bucket_->copy();
    FaultDice twin_dice;
    // Salt and flags must equal those given to the real dice below; with any difference the two
    // runs would meet different faults and could not be compared.
    twin_dice.start(salt, faults, true);
    twin->fault = [&](const BucketRequest& r) { return twin_dice.choose(r); };
    TempFolder twin_cache;
    std::filesystem::copy(d.cache.path(), twin_cache.path(), std::filesystem::copy_options::recursive);
    RunResult ordered = run_on(client_of(twin), twin_cache.path(), d, pull, nullptr);
    dice_.start(salt, faults, true);
    RunResult ahead = run_device(d, pull, std::make_shared<ThreadSyncRunner>(1 + rng_() % 4));
    EXPECT_EQ(ahead.ok, ordered.ok) << "seed " << seed_ << ": " << ahead.error << " / " << ordered.error;
    // A failed run has no state to dereference, so states are compared only when both succeeded
    // and error texts otherwise.
    if (ahead.ok && ordered.ok) {
      EXPECT_TRUE(*ahead.after == *ordered.after) << "seed " << seed_ << ": the runner changed the result";
      // Compared as sets, so this check covers which objects were created and not the order in
      // which they were.
      auto names = [](const std::vector<WrittenObject>& written) {
        std::set<std::string> out;
        for (const WrittenObject& w : written) out.insert(w.name);
        return out;
      };
      EXPECT_EQ(names(ahead.written), names(ordered.written)) << "seed " << seed_;
    } else {
      EXPECT_EQ(ahead.error, ordered.error) << "seed " << seed_ << ": the runner changed the first error";
    }
    // The twin and its cache are dropped; the device goes on with what happened in the real
    // bucket.
    return ahead;
  }

  void concurrent_runs() {
    const int count = 2 + static_cast<int>(rng_() % 2);
    // Shuffling and cutting the list gives two or three different devices, so no two threads share
    // a state or a cache folder.
    std::vector<int> chosen{0, 1, 2};
    std::shuffle(chosen.begin(), chosen.end(), rng_);
    chosen.resize(count);
    dice_.start(rng_(), rng_() % 3 == 0, false);
    TurnScheduler scheduler(count, rng_());
    // Set before the first thread starts and cleared after the last has been joined, so the
    // threads can read the pointer without a lock.
    scheduler_ = &scheduler;
    std::vector<RunResult> results(count);
    std::vector<bool> pulls(count);
    // Drawn up front because the threads must not touch rng_; they only read this list, and each
    // writes its own element of results.
    for (int i = 0; i < count; ++i) pulls[i] = rng_() % 4 != 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        // Has to be set before the run's first request, or the hook would let that request through
        // without a turn.
        t_device = chosen[i];
        results[i] = run_device(devices_[chosen[i]], pulls[i]);
        t_device = -1;
        // Comes after the run's last request, when this thread no longer needs a turn.
        scheduler.finish();
      });
    }
    for (auto& t : threads) t.join();
    scheduler_ = nullptr;
    dice_.stop();
    // Back on one thread, since keep draws from rng_ and adds to acknowledged_. The runs were made
    // at the same time, but their results are kept in the shuffled order.
    for (int i = 0; i < count; ++i) keep(devices_[chosen[i]], results[i]);
  }

  // Checks the rules that tie a cursor to its notes. A push-only run is held to the index version
  // alone; the matching of ids, digests and applied changes is required after a full run.
  void check_run(const NotebookState& s, bool pull) {
    if (!s.sync) return;
    const SyncCursor& c = *s.sync;
    ASSERT_TRUE(c.revision_index) << "seed " << seed_;
    EXPECT_EQ(c.revision_index->version, 2) << "seed " << seed_;
    if (!pull) return;
    std::set<std::string> ids;
    for (const Note& n : s.notes) ids.insert(*n.id);
    std::set<std::string> keys;
    for (const auto& [id, v] : c.notes) {
      keys.insert(id);
      EXPECT_EQ(v.note_id, id);
      // A revision list is expected only where a note has several revisions; a single one is held
      // in the revision field, without a list.
      if (v.revisions) {
        EXPECT_GE(v.revisions->size(), 2u) << "seed " << seed_;
      }
    }
    // Equality works both ways: each note has a cursor entry, and no entry remains for a note that
    // is gone.
    EXPECT_EQ(ids, keys) << "seed " << seed_;
    for (const Note& n : s.notes) EXPECT_EQ(c.notes.at(*n.id).digest, note_sync_digest(n).value());
    // Every applied id was listed: it is in the bucket.
    const auto objects = bucket_->objects();
    for (const auto& id : c.applied)
      EXPECT_TRUE(objects.contains(key_of(change_object_name(id)))) << "seed " << seed_;
    std::set<std::string> indexed;
    for (const auto& [id, e] : c.revision_index->changes) indexed.insert(id);
    // The index must describe exactly the applied changes, because check_no_loss later rebuilds
    // the revision graph from it.
    EXPECT_EQ(indexed, c.applied) << "seed " << seed_;
  }

  // Runs the devices in turn, without faults or crashes, until a whole round creates nothing. Up
  // to 8 rounds are allowed; if the last, round 7, still creates something, the scenario fails.
  void settle() {
    for (int round = 0; round < 8; ++round) {
      std::size_t created = 0;
      for (Device& d : devices_) {
        RunResult r = run_device(d, true);
        ASSERT_TRUE(r.ok) << "seed " << seed_ << ": a fault-free run failed: " << r.error;
        created += r.written.size();
        d.state = std::move(*r.after);
        check_run(d.state, true);
      }
      if (created == 0) break;
      ASSERT_LT(round, 7) << "seed " << seed_ << ": devices never settled";
    }
    // A quiet round: nothing created, only the checkpoint HEAD and the listing pages.
    for (Device& d : devices_) {
      // Empties the log, so that what is read after the run belongs to this run alone.
      bucket_->take_log();
      RunResult r = run_device(d, true);
      ASSERT_TRUE(r.ok);
      EXPECT_TRUE(r.written.empty()) << "seed " << seed_;
      const auto log = bucket_->take_log();
      // Even the smallest quiet run needs two requests, the HEAD and one listing page; small pages
      // only add more listings.
      ASSERT_GE(log.size(), 2u) << "seed " << seed_;
      EXPECT_EQ(log[0].method, "HEAD");
      EXPECT_EQ(log[0].key, key_of(kCheckpointObjectName));
      for (std::size_t i = 1; i < log.size(); ++i) EXPECT_TRUE(log[i].listing) << "seed " << seed_;
      EXPECT_TRUE(sync_cursors_equal(*r.after->sync, *d.state.sync));
    }
    check_convergence();
    check_no_loss();
    check_sealed();
  }

  // Compares each device with the first. Equal note counts, together with each of the first
  // device's ids being found, mean that both hold the same set of notes.
  void check_convergence() {
    const NotebookState& first = devices_[0].state;
    for (const Device& d : devices_) {
      // The list order is each device's own; the notes themselves agree.
      ASSERT_EQ(d.state.notes.size(), first.notes.size()) << "seed " << seed_;
      std::map<std::string, std::string> mine, theirs;
      // Compared in the sync form: a device keeps its own spelling of a padded
      // device name until it edits the note again (the digest ignores it).
      for (const Note& n : d.state.notes) mine[*n.id] = note_canonical_json(normalize_note_for_sync(n));
      for (const Note& n : first.notes) theirs[*n.id] = note_canonical_json(normalize_note_for_sync(n));
      for (const auto& [id, json] : theirs) {
        const auto found = mine.find(id);
        EXPECT_TRUE(found != mine.end() && found->second == json)
            << "seed " << seed_ << " device " << d.index << " note " << id
            << "\n mine:   " << (found == mine.end() ? std::string("(none)") : found->second)
            << "\n theirs: " << json;
      }
      for (const auto& [id, v] : first.sync->notes) {
        const auto found = d.state.sync->notes.find(id);
        EXPECT_TRUE(found != d.state.sync->notes.end() && sync_versions_equal(found->second, v))
            << "seed " << seed_ << " device " << d.index << " version of " << id << ": "
            << found->second.revision << " " << found->second.digest << " "
            << (found->second.revisions ? found->second.revisions->size() : 0) << " vs " << v.revision << " "
            << v.digest << " " << (v.revisions ? v.revisions->size() : 0);
      }
      // The parts of the cursor are compared one by one before the whole, so a failure tells which
      // part differs.
      EXPECT_EQ(d.state.sync->checkpoint, first.sync->checkpoint) << "seed " << seed_;
      EXPECT_EQ(d.state.sync->applied, first.sync->applied) << "seed " << seed_;
      EXPECT_EQ(d.state.sync->revision_index->seeds, first.sync->revision_index->seeds) << "seed " << seed_;
      for (const auto& [id, e] : first.sync->revision_index->changes) {
        const auto& mine = d.state.sync->revision_index->changes;
        EXPECT_TRUE(mine.contains(id) && mine.at(id) == e) << "seed " << seed_ << " index entry " << id;
      }
      EXPECT_TRUE(sync_cursors_equal(*d.state.sync, *first.sync)) << "seed " << seed_;
    }
  }

  // Looks at the first device's notes only, which is enough once check_convergence has shown that
  // the others agree. It rebuilds the heads from the index and looks up the content of each one.
  void check_no_loss() {
    const NotebookState& s = devices_[0].state;
    const SyncCursor& c = *s.sync;
    for (const auto& id : acknowledged_) {
      for (const Device& d : devices_) EXPECT_TRUE(d.state.sync->applied.contains(id)) << "seed " << seed_;
    }
    // Heads of every note from the final index.
    std::map<std::string, RevisionIndexEntry> graph;
    // Seeds stand for notes from the checkpoint: they have no parents and do hold a note. Putting
    // them in the same graph lets changes name them as parents.
    for (const auto& [seed, note_id] : c.revision_index->seeds) graph[seed] = {note_id, {}, true};
    for (const auto& [id, e] : c.revision_index->changes) graph[id] = e;
    std::set<std::string> referenced;
    // A head is an entry that no other entry names as parent. If two changes both have seed s as
    // parent, both changes are heads and s is not.
    for (const auto& [id, e] : graph) referenced.insert(e.parents.begin(), e.parents.end());
    std::map<std::string, std::vector<std::string>> heads;
    for (const auto& [id, e] : graph)
      if (!referenced.contains(id)) heads[e.note_id].push_back(id);
    // The pointers refer into the first device's notes, which stay unchanged for the whole check.
    std::map<std::string, const Note*> present;
    for (const Note& n : s.notes) present[*n.id] = &n;
    auto context = make_context(store_);
    std::optional<CheckpointNotes> memo;
    for (const auto& [note_id, hs] : heads) {
      bool any_note = false;
      for (const auto& h : hs) {
        // The head is a deletion and has no content to look for. One live head among the others is
        // still enough to require the note.
        if (!graph.at(h).has_note) continue;
        any_note = true;
        ASSERT_TRUE(present.contains(note_id)) << "seed " << seed_ << ": a note with a live head is gone";
        Note head_note;
        // A seed has no change object of its own, so its content comes from the checkpoint.
        if (c.revision_index->seeds.contains(h)) {
          head_note = load_remote_checkpoint(context, memo).value().at(note_id);
        } else {
          // The budgets start afresh for each head, so what earlier heads used up cannot make a
          // later read fail.
          std::uint64_t budget = kSyncByteBudget, plain = kPullPlaintextBudget;
          auto bytes = fetch_sync_object(context, change_object_name(h), labels::kSyncChangeLabel, h,
                                         kChangeObjectLimit, false, budget)
                           .value();
          // The change record refers to its attachments by blob. They are put back into the text
          // first, because the local bodies hold the full data.
          head_note =
              inline_note_attachments(context, *parse_change_record(bytes).value().note, budget, plain)
                  .value();
        }
        const Note& current = *present.at(note_id);
        // The head may have won the merge or lost it. It counts as found if title and body are the
        // current ones, or if a history entry has them with the head's updated time as date.
        bool found = head_note.title == current.title && head_note.body == current.body;
        if (current.history) {
          for (const NoteVersion& v : *current.history)
            found = found ||
                    (v.title == head_note.title && v.body == head_note.body && v.date == head_note.updated);
        }
        EXPECT_TRUE(found) << "seed " << seed_ << ": head " << h << " of " << note_id << " lost";
      }
      if (!any_note) {
        // When all heads are deletions, the note must not have come back.
        EXPECT_FALSE(present.contains(note_id)) << "seed " << seed_;
      }
    }
  }

  // Searches the raw stored bytes for texts that exist only in plaintext: the titles and bodies
  // from marker, the device names and pieces of the attachments. A hit means that something was
  // stored unsealed.
  void check_sealed() {
    // Without conditional writes two devices may both write a new name; the
    // later copy stays (it holds the same plaintext).
    if (bucket_->conditional_put) {
      EXPECT_EQ(bucket_->overwrites(), 0u) << "seed " << seed_;
    }
    const auto objects = bucket_->objects();
    for (const auto& [name, bytes] : objects) {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      for (const std::string& m : markers_)
        EXPECT_EQ(text.find(m), std::string_view::npos) << "seed " << seed_;
      for (const Device& d : devices_)
        EXPECT_EQ(text.find(unicode_trimmed(d.device_name)), std::string_view::npos) << "seed " << seed_;
      EXPECT_EQ(text.find("marker-inside"), std::string_view::npos);
      EXPECT_EQ(text.find("image/png"), std::string_view::npos);
    }
  }

  // The result is dereferenced without a check, which holds because the names set in the
  // constructor are not blank.
  static std::string unicode_trimmed(const std::string& name) { return *trimmed_device(name); }

  std::uint64_t seed_;
  std::mt19937_64 rng_;
  std::shared_ptr<MemoryBucket> bucket_ = std::make_shared<MemoryBucket>();
  std::shared_ptr<S3Client> store_;
  std::array<Device, 3> devices_;
  // Null outside concurrent_runs, which tells the request hook that there are no turns to take.
  TurnScheduler* scheduler_ = nullptr;
  FaultDice dice_;
  std::int64_t clock_ = 1'700'000'000'000;
  std::vector<std::string> markers_;
  // Ids of changes that a successful run newly applied, including runs whose result was then lost.
  // check_no_loss requires them on all devices.
  std::set<std::string> acknowledged_;
};

TEST(SyncHarness, ThreeDevicesConverge) {
  std::vector<std::uint64_t> seeds;
  // A single seed takes precedence over a number of random ones, so a replay works even when both
  // variables are set.
  if (const char* one = std::getenv("TARNIX_SYNC_SEED")) {
    seeds.push_back(std::strtoull(one, nullptr, 10));
  } else if (const char* more = std::getenv("TARNIX_SYNC_SEEDS")) {
    const auto n = std::strtoull(more, nullptr, 10);
    std::random_device rd;
    // Two draws fill the upper and lower half of the base. The seeds then follow one another,
    // which keeps the share of one in four that run without conditional writes.
    const std::uint64_t base = (static_cast<std::uint64_t>(rd()) << 32) | rd();
    for (std::uint64_t i = 0; i < n; ++i) seeds.push_back(base + i);
  } else {
    // Ten of these 40 seeds, 3, 7 and so on up to 39, leave a remainder of 3 and run without
    // conditional writes.
    for (std::uint64_t s = 1; s <= 40; ++s) seeds.push_back(s);
  }
  for (const std::uint64_t seed : seeds) {
    Harness harness(seed);
    harness.run();
    // Counts plain expectation failures as well as fatal ones, and stops at once so that the
    // printed seed is the one that failed.
    if (::testing::Test::HasFailure()) {
      std::printf("sync harness: failing seed %llu\n", static_cast<unsigned long long>(seed));
      break;
    }
  }
}

// Larger pushes and pulls than the three-device runs make: notes sharing
// attachments (also in their history), pushes retried over objects already
// stored, small budgets and faults. Each run with a runner starts from a copy
// of the bucket and cache of the ordered run and meets the same faults.
class RunnerComparison {
 public:
  explicit RunnerComparison(std::uint64_t seed) : seed_(seed), rng_(seed) {
    bucket_->page_size = 1 + rng_() % 40;
    bucket_->conditional_put = seed % 4 != 3;
    bucket_->fault = [this](const BucketRequest& r) { return dice_.choose(r); };
    for (int i = 0; i < 8; ++i) {
      std::string url = "data:image/png;base64,";
      // From 40 to 3039 random characters. With only eight such attachments to choose from, many
      // notes come to share one.
      const std::size_t n = 40 + rng_() % 3000;
      for (std::size_t k = 0; k < n; ++k)
        url += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng_() % 64];
      urls_.push_back(url);
    }
  }

  // State a_ makes the changes and b_ only receives them. a_ creates the checkpoint alone and
  // without faults, then each of five rounds compares a run of each; a_ skips the pull in rounds 1
  // and 3.
  void run() {
    auto store = Harness::client_of(bucket_);
    a_ = sync_run(make_context(store, cache_a_.path()), state_of({})).value();
    for (int round = 0; round < 5; ++round) {
      change(a_);
      compare(a_, cache_a_, round % 2 == 0);
      compare(b_, cache_b_, true);
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  std::string body() {
    std::string out = "<p>text " + std::to_string(rng_()) + "</p>";
    for (std::uint64_t k = rng_() % 4; k > 0; --k) {
      const char quote = rng_() % 2 ? '"' : '\'';
      out += "<img src=" + std::string(1, quote) + urls_[rng_() % urls_.size()] + std::string(1, quote) + ">";
    }
    return out;
  }

  // Makes 3 to 27 changes: about half new notes, four in ten edits and one in ten removals. An
  // empty list leads to a new note whatever the roll, so the picks below have something to choose
  // from.
  void change(NotebookState& s) {
    for (std::uint64_t k = 3 + rng_() % 25; k > 0; --k) {
      const auto roll = rng_() % 10;
      if (roll < 5 || s.notes.empty()) {
        s.notes.push_back(make_note("n" + std::to_string(rng_()), "t", body(), next_time_, next_time_));
        ++next_time_;
      } else if (roll < 9) {
        Note& note = s.notes[rng_() % s.notes.size()];
        if (!note.history) note.history.emplace();
        // The old body stays in the history with its attachments, so a record can need blobs that
        // the current text no longer names. Here the oldest version comes first, unlike in the
        // three-device edits.
        note.history->push_back(NoteVersion{note.title, note.body, note.updated, std::nullopt});
        note.body = body();
        note.updated = next_time_++;
      } else {
        s.notes.erase(s.notes.begin() + static_cast<long>(rng_() % s.notes.size()));
      }
    }
  }

  // One run with and one without a runner; the runner's result is kept.
  void compare(NotebookState& state, TempFolder& cache, bool pull) {
    const std::uint64_t salt = rng_();
    const bool faults = rng_() % 2 == 0;
    SyncBudgets budgets;
    // One comparison in four gets small budgets, between 2000 and 41999 each, so that runs can
    // also end at a limit. Both runs must be given the same values.
    if (rng_() % 4 == 0) budgets = SyncBudgets{2'000 + rng_() % 40'000, 2'000 + rng_() % 40'000};
    auto twin = bucket_->copy();
    FaultDice twin_dice;
    twin_dice.start(salt, faults, true);
    twin->fault = [&](const BucketRequest& r) { return twin_dice.choose(r); };
    TempFolder twin_cache;
    std::filesystem::copy(cache.path(), twin_cache.path(), std::filesystem::copy_options::recursive);
    SyncContext ordered = make_context(Harness::client_of(twin), twin_cache.path());
    ordered.budgets = budgets;
    const auto expected = sync_run(ordered, state, pull);

    dice_.start(salt, faults, true);
    auto recording = std::make_shared<RecordingSyncStore>(Harness::client_of(bucket_));
    SyncContext ahead = make_context(recording, cache.path());
    ahead.budgets = budgets;
    ahead.runner = std::make_shared<ThreadSyncRunner>(1 + rng_() % 8);
    // Drops earlier requests, so that check_requests judges the writes of this run alone.
    bucket_->take_log();
    const auto got = sync_run(ahead, state, pull);
    dice_.stop();
    check_requests(bucket_->take_log());

    ASSERT_EQ(got.has_value(), expected.has_value())
        << "seed " << seed_ << ": " << (got ? std::string("ok") : core_error_debug_text(got.error())) << " / "
        << (expected ? std::string("ok") : core_error_debug_text(expected.error()));
    if (expected) {
      EXPECT_TRUE(*got == *expected) << "seed " << seed_;
      // Kept only after success. After a failure the old state stays, and the next round pushes
      // over the objects that the failed run has already stored.
      state = *got;
    } else {
      EXPECT_EQ(core_error_debug_text(got.error()), core_error_debug_text(expected.error()))
          << "seed " << seed_;
    }
    ++(expected ? succeeded_ : failed_);
  }

  // Each name written at most once, and every record written after the blobs it names.
  void check_requests(const std::vector<BucketRequest>& log) {
    // A service without conditional writes answers the create-only PUT 501 and gets a plain one.
    const std::size_t puts_per_write = bucket_->conditional_put ? 1 : 2;
    std::map<std::string, std::pair<std::size_t, std::size_t>> puts;  // key -> first, last
    std::map<std::string, std::size_t> count;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].method != "PUT") continue;
      EXPECT_LE(++count[log[i].key], puts_per_write) << "seed " << seed_ << ": " << log[i].key;
      // try_emplace leaves an existing entry alone, so the first index stays while the last one
      // moves on. PUTs of one key at 4 and 5 give the pair 4, 5.
      puts.try_emplace(log[i].key, i, i).first->second.second = i;
    }
    const auto objects = bucket_->objects();
    auto context = make_context(Harness::client_of(bucket_));
    for (const auto& [key, range] : puts) {
      // A key in the log may belong to a PUT that failed, so records that did not reach the bucket
      // are passed over.
      if (!key.ends_with(".tarnixchange") || !objects.contains(key)) continue;
      // The suffix .tarnixchange has 13 characters and the id before it 64, which fixes where the
      // id starts.
      const std::string id = key.substr(key.size() - 13 - 64, 64);
      const auto plain = open_sync_object(context, objects.at(key), labels::kSyncChangeLabel, id);
      ASSERT_TRUE(plain);
      const auto record = parse_change_record(*plain).value();
      if (!record.note) continue;
      // The views point into record, which lives until the end of this pass of the loop. History
      // bodies are added because they can name blobs too.
      std::vector<std::string_view> bodies{record.note->body};
      if (record.note->history)
        for (const NoteVersion& v : *record.note->history) bodies.push_back(v.body);
      for (const std::string_view body : bodies) {
        std::size_t from = 0;
        while (const auto m = find_blob_reference(body, from)) {
          from = m->end;
          // Cuts off the suffix, the id and the 8 characters of changes/ to get back to the
          // vault's root, then builds the blob key from the 64 characters of the reference.
          const std::string blob = key.substr(0, key.size() - 13 - 64 - 8) + "blobs/" +
                                   std::string(body.substr(m->value_begin, 64)) + ".tarnixblob";
          EXPECT_TRUE(objects.contains(blob)) << "seed " << seed_ << ": a record names a missing blob";
          const auto put = puts.find(blob);
          // A blob without a PUT in this run was stored by an earlier one, so there is no order to
          // check. Otherwise its last attempt must come before the record's first.
          if (put != puts.end()) {
            EXPECT_LT(put->second.second, range.first) << "seed " << seed_;
          }
        }
      }
    }
  }

 public:
  int succeeded_ = 0;
  int failed_ = 0;

 private:
  std::uint64_t seed_;
  std::mt19937_64 rng_;
  std::shared_ptr<MemoryBucket> bucket_ = std::make_shared<MemoryBucket>();
  FaultDice dice_;
  std::vector<std::string> urls_;
  // Each state has its own cache folder, so b_ has to fetch what a_ wrote instead of finding it
  // locally.
  TempFolder cache_a_, cache_b_;
  NotebookState a_ = state_of({});
  NotebookState b_ = state_of({});
  std::int64_t next_time_ = 1'700'000'000'000;
};

TEST(SyncHarness, RunnerMatchesTheOrderedRun) {
  int succeeded = 0, failed = 0;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    RunnerComparison comparison(seed);
    comparison.run();
    succeeded += comparison.succeeded_;
    failed += comparison.failed_;
    if (::testing::Test::HasFailure()) {
      std::printf("runner comparison: failing seed %llu\n", static_cast<unsigned long long>(seed));
      break;
    }
  }
  // Both roads are taken.
  std::printf("runner comparison: %d ok, %d failed\n", succeeded, failed);
  // Ten seeds with five rounds of two comparisons make 100 at most. Requiring more than 20 of each
  // outcome keeps the test from passing when faults and budgets stop nearly all runs or hardly
  // any.
  EXPECT_GT(succeeded, 20);
  EXPECT_GT(failed, 20);
}

// Titles, bodies and times come from two or three values each, so ties and duplicates are
// frequent. Those are the cases in which the order of the candidates could leak into the result.
TEST(SyncHarness, ResolveIsOrderIndependent) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 200; ++round) {
    std::vector<HeadCandidate> candidates;
    const int n = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
      Note note = make_note("n", "t" + std::to_string(rng() % 2), "b" + std::to_string(rng() % 2),
                            static_cast<std::int64_t>(rng() % 3), static_cast<std::int64_t>(rng() % 3));
      if (rng() % 2) note.device = std::vector<std::string>{"a", " a", "b", "  "}[rng() % 4];
      if (rng() % 2)
        note.history = std::vector<NoteVersion>{{"t0", "b0", static_cast<std::int64_t>(rng() % 3),
                                                 rng() % 2 ? std::optional<std::string>("a") : std::nullopt}};
      // The last character differs for each candidate, so no two ids are equal and the sorting
      // below has a single result.
      candidates.push_back({std::string(63, 'a') + static_cast<char>('0' + i), note});
    }
    auto by_id = [](const HeadCandidate& a, const HeadCandidate& b) { return a.head_id < b.head_id; };
    std::sort(candidates.begin(), candidates.end(), by_id);
    const auto expected = resolve_note_heads("n", candidates).value();
    // The sorted order has already given the expected value, so the loop starts with the next one:
    // 1 further order for two candidates, 5 for three and 23 for four.
    while (std::next_permutation(candidates.begin(), candidates.end(), by_id)) {
      const auto got = resolve_note_heads("n", candidates).value();
      ASSERT_EQ(got.winner, expected.winner);
      ASSERT_EQ(got.note, expected.note);
    }
  }
}

}  // namespace
}  // namespace tarnix
