// A pull whose budgets run out brings what it finished and goes on in the
// next run, until the device is up to date.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/sync/sync_runner.hpp"
#include "engine_fixture.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::MemorySyncStore;

// A picture of about `size` base64 digits, distinct for every `seed`.
std::string picture_body(int seed, std::size_t size) {
  std::string digits;
  digits.reserve(size);
  std::uint32_t x = 2'654'435'761u * static_cast<std::uint32_t>(seed + 1);
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1'664'525u + 1'013'904'223u;
    digits.push_back(kDigits[(x >> 24) % 64]);
  }
  return "<p>trip</p><img src=\"data:image/png;base64," + digits + "\">";
}

// One run of the device: its base, its push, and a pull that says what it left.
struct Round {
  NotebookState state;
  std::size_t left = 0;
};
std::expected<Round, CoreError> run_round(const SyncContext& context, const NotebookState& local) {
  auto base = prepare_sync_base(context, local);
  if (!base) return std::unexpected(base.error());
  auto pushed = push_local_changes(context, *base);
  if (!pushed) return std::unexpected(pushed.error());
  PullRemainder remainder;
  auto pulled = pull_remote_changes(context, *pushed, false, &remainder);
  if (!pulled) return std::unexpected(pulled.error());
  return Round{std::move(*pulled), remainder.change_records};
}

// Runs until nothing is left; the states of every run, in order.
std::vector<NotebookState> rounds_until_done(const SyncContext& context, NotebookState state,
                                             std::size_t& runs) {
  std::vector<NotebookState> states;
  for (runs = 1; runs <= 30; ++runs) {
    auto round = run_round(context, state);
    EXPECT_TRUE(round) << (round ? "" : core_error_text(round.error()));
    if (!round) break;
    state = round->state;
    states.push_back(state);
    if (round->left == 0) break;
  }
  return states;
}

// Notes by id: a pull that goes on over several runs places the notes new to
// the device in the order they arrived.
std::map<std::string, Note> by_id(const NotebookState& state) {
  std::map<std::string, Note> notes;
  for (const Note& note : state.notes) notes.emplace(*note.id, note);
  return notes;
}

class PullBudget : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySyncStore> store = std::make_shared<MemorySyncStore>();
  TempFolder cache_a, cache_b, cache_full;
  SyncContext a = make_context(store, cache_a.path());

  // Device B joined, then A added `count` notes with a picture each and
  // edited the shared note, while B edited it too (pushed by B's next run).
  std::pair<NotebookState, NotebookState> scene(int count, std::size_t picture) {
    auto da = sync_run(a, state_of({make_note("n0", "Shared", "start", 1, 2)})).value();
    SyncContext b = make_context(store);
    auto db = sync_run(b, state_of({})).value();
    for (int i = 0; i < count; ++i)
      da.notes.push_back(make_note("p" + std::to_string(100 + i), "Picture " + std::to_string(i),
                                   picture_body(i, picture), 10 + i, 10 + i));
    da.notes[0].body = "edited on A";
    da.notes[0].updated = 50;
    da = sync_run(a, da).value();
    db.notes[0].body = "edited on B";
    db.notes[0].updated = 60;
    return {da, db};
  }
};

TEST_F(PullBudget, APullThatReachesItsBudgetGoesOnUntilUpToDate) {
  constexpr int kNotes = 10;
  constexpr std::size_t kPicture = 40'000;
  auto [da, db] = scene(kNotes, kPicture);

  // What a device whose budgets suffice reaches in one run.
  SyncContext full = make_context(store, cache_full.path());
  auto reference = run_round(full, db).value();
  ASSERT_EQ(reference.left, 0u);
  ASSERT_EQ(reference.state.notes.size(), kNotes + 1u);

  struct Row {
    const char* what;
    SyncBudgets budgets;
    bool runner;
  };
  const std::vector<Row> rows = {
      {"plaintext budget of three pictures", {kSyncByteBudget, 3 * kPicture + 8'000}, false},
      {"plaintext budget, reading ahead", {kSyncByteBudget, 3 * kPicture + 8'000}, true},
      {"byte budget of four pictures", {4 * kPicture + 12'000, kPullPlaintextBudget}, false},
      {"byte budget, reading ahead", {4 * kPicture + 12'000, kPullPlaintextBudget}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder cache;
    SyncContext b = make_context(store, cache.path());
    b.budgets = row.budgets;
    if (row.runner) b.runner = std::make_shared<ThreadSyncRunner>(4);

    std::size_t runs = 0;
    const std::vector<NotebookState> states = rounds_until_done(b, db, runs);
    ASSERT_FALSE(states.empty());
    EXPECT_GE(runs, 3u) << "the budget should not hold all pictures";
    EXPECT_LE(runs, 8u);
    // The first run applied some notes, not all, and its cursor knows only those.
    const NotebookState& first = states.front();
    EXPECT_GT(first.notes.size(), 1u);
    EXPECT_LT(first.notes.size(), kNotes + 1u);
    EXPECT_LT(first.sync->applied.size(), reference.state.sync->applied.size());
    for (const auto& id : first.sync->applied)
      EXPECT_TRUE(reference.state.sync->applied.contains(id));
    for (const auto& [note_id, version] : first.sync->notes)
      EXPECT_TRUE(first.sync->applied.contains(version.revision) ||
                  first.sync->revision_index->seeds.contains(version.revision))
          << note_id;

    const NotebookState& last = states.back();
    EXPECT_EQ(by_id(last), by_id(reference.state));
    EXPECT_EQ(last.sync, reference.state.sync);

    // A vault file put back to the state after the first run, or a run
    // killed before it stored anything, goes on from the stored cursor.
    for (const NotebookState* from : std::vector<const NotebookState*>{&first, &db}) {
      TempFolder again_cache;
      SyncContext again = make_context(store, again_cache.path());
      again.budgets = row.budgets;
      std::size_t again_runs = 0;
      const auto again_states = rounds_until_done(again, *from, again_runs);
      ASSERT_FALSE(again_states.empty());
      EXPECT_EQ(by_id(again_states.back()), by_id(reference.state));
      EXPECT_EQ(again_states.back().sync, reference.state.sync);
    }
  }
}

TEST_F(PullBudget, ANoteWhoseChangesAlonePassTheBudgetIsNamed) {
  auto da = sync_run(a, state_of({})).value();
  SyncContext b = make_context(store);
  auto db = sync_run(b, state_of({})).value();
  da.notes.push_back(make_note("big", "  Holiday pictures ", picture_body(1, 60'000), 5, 5));
  da.notes.push_back(make_note("small", "Shopping", "<p>milk</p>", 6, 6));
  da = sync_run(a, da).value();

  b.budgets.plaintext = 30'000;
  // The note that fits comes first, whatever the order of the records.
  auto first = run_round(b, db);
  ASSERT_TRUE(first) << core_error_text(first.error());
  ASSERT_EQ(first->state.notes.size(), 1u);
  EXPECT_EQ(first->state.notes[0].title, "Shopping");
  EXPECT_GT(first->left, 0u);
  // Then the one no run can take: every run stops there, saying which.
  for (int run = 0; run < 2; ++run) {
    const auto stuck = run_round(b, first->state);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().kind, CoreErrorKind::SyncBudgetExceeded);
    EXPECT_EQ(core_error_text(stuck.error()),
              "Sync reached its download and processing limit. \xE2\x80\x9CHoliday pictures\xE2\x80\x9D has "
              "more new changes than one sync run can take.");
    EXPECT_EQ(core_error_debug_text(stuck.error()), "SyncBudgetExceeded(<redacted>)");
  }
  // With the usual budgets it arrives.
  auto done = run_round(make_context(store), first->state);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->left, 0u);
  EXPECT_EQ(done->state.notes.size(), 2u);
}

// Two notes edited many times, whose records come mixed in the order a pull
// learns them: the budget holds all of either note's records but not of both,
// so a pull stops with each note missing some. It still brings one of them
// whole, and the next run the other: neither is named as too large.
TEST_F(PullBudget, NotesWhoseRecordsComeMixedStillArriveOneByOne) {
  auto da = sync_run(a, state_of({})).value();
  SyncContext b = make_context(store);
  auto db = sync_run(b, state_of({})).value();
  da.notes = {make_note("diary", "Diary", "", 1, 1), make_note("recipes", "Recipes", "", 2, 2)};
  constexpr int kEdits = 6;
  constexpr std::size_t kBody = 10'000;
  for (int edit = 0; edit < kEdits; ++edit) {
    for (std::size_t n = 0; n < da.notes.size(); ++n) {
      da.notes[n].body = std::string(kBody, static_cast<char>('a' + edit + 8 * static_cast<int>(n)));
      da.notes[n].updated = 10 + edit;
    }
    da = sync_run(a, da).value();
  }
  auto reference = run_round(make_context(store), db).value();
  ASSERT_EQ(reference.left, 0u);

  b.budgets.plaintext = kEdits * (kBody + 600) + kBody / 2;
  std::size_t runs = 0;
  const auto states = rounds_until_done(b, db, runs);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front().notes.size(), 1u);
  EXPECT_EQ(runs, 2u);
  EXPECT_EQ(by_id(states.back()), by_id(reference.state));
  EXPECT_EQ(states.back().sync, reference.state.sync);
}

}  // namespace
}  // namespace tarnix
