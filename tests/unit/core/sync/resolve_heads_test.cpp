// Merging concurrent head versions of a note.
#include "core/sync/resolve_heads.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json/value.hpp"
#include "engine_fixture.hpp"

namespace tarnix {
namespace {

using sync_test::make_note;

// Ids made of one repeated character compare as that character does: '1' < '9' < 'a' < 'f'. Tests
// can therefore tell from the letter which candidate wins a tie.
std::string head(char c) {
  return std::string(64, c);
}

// The defaults give candidates the same title, body and creation time, so a test sets only the
// fields in which its candidates should differ.
HeadCandidate candidate(char id, std::int64_t updated, std::string body = "b", std::int64_t created = 1) {
  return {head(id), make_note("n", "t", std::move(body), created, updated)};
}

// The newer candidate is passed second, so position cannot decide the winner. The loser's history
// entry takes its updated time, 100, as date and its device name without the blanks.
TEST(ResolveHeads, NewestWinsAndTheLoserJoinsHistory) {
  auto a = candidate('a', 200, "new");
  auto b = candidate('b', 100, "old");
  b.note.device = "  laptop ";
  const auto merged = resolve_note_heads("n", {b, a}).value();
  EXPECT_EQ(merged.winner, head('a'));
  EXPECT_EQ(merged.note.body, "new");
  ASSERT_TRUE(merged.note.history);
  ASSERT_EQ(merged.note.history->size(), 1u);
  EXPECT_EQ(merged.note.history->at(0), (NoteVersion{"t", "old", 100, "laptop"}));
}

TEST(ResolveHeads, EqualTimesGoToTheGreaterHeadIdInEveryOrder) {
  std::vector<HeadCandidate> candidates = {candidate('1', 5, "x"), candidate('f', 5, "y"),
                                           candidate('9', 5, "z")};
  // next_permutation reaches all orders only when it starts from the sorted one. Three candidates
  // give 3! = 6 orders, and the loop below begins with the sorted order again.
  std::sort(candidates.begin(), candidates.end(),
            [](const HeadCandidate& a, const HeadCandidate& b) { return a.head_id < b.head_id; });
  const auto first = resolve_note_heads("n", candidates).value();
  EXPECT_EQ(first.winner, head('f'));
  do {
    const auto again = resolve_note_heads("n", candidates).value();
    EXPECT_EQ(again.winner, first.winner);
    EXPECT_EQ(again.note, first.note);
  } while (std::next_permutation(
      candidates.begin(), candidates.end(),
      [](const HeadCandidate& a, const HeadCandidate& b) { return a.head_id < b.head_id; }));
}

// Zero and negative times do not count as creation times: {0, 5, 3} gives 3. Without a positive
// value the winner's own is kept, so {0, -1, 0} gives 0 and {-4, 0, -2} gives -4.
TEST(ResolveHeads, CreatedIsTheSmallestPositive) {
  struct Case {
    std::vector<std::int64_t> created;
    std::int64_t expected;
  };
  for (const auto& c : std::vector<Case>{{{0, 5, 3}, 3}, {{0, -1, 0}, 0}, {{-4, 0, -2}, -4}}) {
    std::vector<HeadCandidate> candidates;
    // Updated times fall as 10, 9, 8, which makes the first value of each case the winner's.
    for (std::size_t i = 0; i < c.created.size(); ++i)
      candidates.push_back(
          candidate(static_cast<char>('a' + i), 10 - static_cast<std::int64_t>(i), "b", c.created[i]));
    // The winner ('a', updated 10) has created c.created[0].
    EXPECT_EQ(resolve_note_heads("n", candidates).value().note.created, c.expected);
  }
}

TEST(ResolveHeads, RepeatsOfTheWinnerAndDuplicateVersions) {
  struct Case {
    const char* what;
    std::optional<std::string> winner_device;
    std::optional<std::string> loser_device;
    std::size_t history;
  };
  // A loser with the winner's title, text and date is dropped if either side has no device or both
  // names agree after trimming. It enters history only when two different devices are named.
  const std::vector<Case> cases = {
      {"same text, loser without device", "pc", std::nullopt, 0},
      {"same text, winner without device", std::nullopt, "pc", 0},
      {"same text, same device", "pc", " pc ", 0},
      {"same text, other device", "pc", "phone", 1},
  };
  for (const auto& c : cases) {
    auto a = candidate('a', 100, "same");
    auto b = candidate('b', 100, "same");
    a.note.device = c.winner_device;  // 'b' wins the tie
    b.note.device = c.loser_device;
    // Until here a holds the winner's device and b the loser's. Equal times make b, the greater
    // id, the winner, so the devices trade places before the merge.
    std::swap(a.note.device, b.note.device);
    const auto merged = resolve_note_heads("n", {a, b}).value();
    EXPECT_EQ(merged.note.history ? merged.note.history->size() : 0u, c.history) << c.what;
  }
}

// The loser plus 3 and 4 history entries make 8 inputs. The shared entry folds into one, the four
// others dated 40 and 30 from each side fold by device, and 5 remain, newest first: 100, 50, 40,
// 40, 30.
TEST(ResolveHeads, HistoryGroupsByTextAndDevice) {
  const NoteVersion shared{"old", "body", 50, std::nullopt};
  auto a = candidate('a', 200);
  auto b = candidate('b', 100);
  a.note.history = std::vector<NoteVersion>{shared, {"e", "x", 40, "first"}, {"e", "x", 40, std::nullopt}};
  b.note.history = std::vector<NoteVersion>{
      shared, {"e", "x", 40, "second"}, {"o", "y", 30, std::nullopt}, {"o", "y", 30, "   "}};
  b.note.device = "   ";
  const auto merged = resolve_note_heads("n", {a, b}).value();
  ASSERT_TRUE(merged.note.history);
  const auto& h = *merged.note.history;
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[0], (NoteVersion{"t", "b", 100, std::nullopt}));  // the loser, its blank device dropped
  EXPECT_EQ(h[1], shared);                                      // once
  EXPECT_EQ(h[2].date, 40);
  EXPECT_EQ(h[3].date, 40);
  // The order of two entries with the same date is left open; only their devices have to differ.
  EXPECT_NE(h[2].device, h[3].device);
  EXPECT_TRUE(h[2].device && h[3].device);                     // device-less copy dropped
  EXPECT_EQ(h[4], (NoteVersion{"o", "y", 30, std::nullopt}));  // two device-less copies kept once
}

// The winner has no video, so the merge has to take the loser's instead of leaving the field
// empty.
TEST(ResolveHeads, VideoFromTheFirstCandidateThatHasOne) {
  auto a = candidate('a', 200);
  auto b = candidate('b', 100);
  b.note.video = json::Value(std::string("clip"));
  const auto merged = resolve_note_heads("n", {a, b}).value();
  ASSERT_TRUE(merged.note.video);
  EXPECT_EQ(*merged.note.video, json::Value(std::string("clip")));
}

// With nothing to merge, no normalising takes place: the padded device, the history with its
// oldest entry first, and the note's id all stay, even though the id passed in is a different one.
TEST(ResolveHeads, SingleCandidateIsReturnedAsPassed) {
  auto a = candidate('a', 1);
  a.note.device = "  spaced ";
  a.note.history = std::vector<NoteVersion>{{"x", "y", 1, std::nullopt}, {"x", "y", 9, std::nullopt}};
  const auto merged = resolve_note_heads("other-id", {a}).value();
  EXPECT_EQ(merged.note, a.note);
  EXPECT_EQ(merged.winner, head('a'));
}

}  // namespace
}  // namespace tarnix
