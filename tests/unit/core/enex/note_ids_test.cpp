/*
 * Checks that collect_note_ids skips notes without an id, merges repeated ids, and gives an empty
 * set for no notes.
 */
#include "core/enex/note_ids.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnix {
namespace {

Note note_with_id(std::optional<std::string> id) {
  Note note;
  note.id = std::move(id);
  return note;
}

TEST(CollectNoteIds, LeavesOutNotesWithoutAnId) {
  const std::vector<Note> notes = {note_with_id("a"), note_with_id(std::nullopt), note_with_id("b"),
                                   note_with_id("a")};
  EXPECT_EQ(collect_note_ids(notes), (std::unordered_set<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_note_ids({}).empty());
}

}  // namespace
}  // namespace tarnix
