// Note text must not stay behind in freed memory when a push takes back the
// records a dead run stored: the take's copies of the notes it compares are
// released wiped, and it restores no attachment. The program watches every
// block freed through operator delete for a marker that only the notes'
// attachment holds.
#include <gtest/gtest.h>

#include "core/sync/own_changes.hpp"
#include "engine_fixture.hpp"
#include "tests/support/freed_memory_watch.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::MemorySyncStore;
using testing_support::StoreFault;
using testing_support::StoreOp;
using testing_support::unwiped_blocks;

// Base64 digits only, so it sits inside a data URL as it is.
constexpr std::string_view kMarker = "ZQxTAKExMARKxZQ";

std::string marked_body(const char* text) {
  std::string url = "data:image/png;base64,";
  for (int k = 0; k < 64; ++k) url.append(kMarker);
  return std::string("<p>") + text + std::string(kMarker) + "</p><img src=\"" + url + "\">";
}

// Each row: the records of a dead run, then a push from the row's notebook
// with the dead run's ids; the take and the push release no copy unwiped.
TEST(OwnChangesSecrets, TheTakeReleasesItsCopiesOfTheNotesWiped) {
  struct Row {
    const char* name;
    bool edited_since;
  };
  for (const Row& row : {Row{"the record's text held", false}, Row{"the note edited since", true}}) {
    SCOPED_TRACE(row.name);
    auto store = std::make_shared<MemorySyncStore>();
    SyncContext context = make_context(store);
    std::vector<std::string> noted;
    context.note_own_changes = [&](const std::vector<std::string>& ids) -> std::expected<void, CoreError> {
      noted.insert(noted.end(), ids.begin(), ids.end());
      return {};
    };
    NotebookState device = sync_run(context, state_of({make_note("x", "X", "<p>0</p>", 1, 1)})).value();
    device.notes[0].body = marked_body("first");
    device.notes[0].history =
        std::vector<NoteVersion>{NoteVersion{"old", marked_body("old"), 1, std::nullopt}};
    device.notes[0].updated = 2;
    store->fault = [](const testing_support::StoreRequest& r) {
      return r.op == StoreOp::Put && r.name.ends_with(".tarnixchange") ? StoreFault::StoreThenFail
                                                                       : StoreFault::None;
    };
    ASSERT_FALSE(push_local_changes(context, device));
    store->fault = nullptr;
    ASSERT_EQ(noted.size(), 1u);
    device.own_changes = noted;
    if (row.edited_since) {
      device.notes[0].title = "edited again";
      device.notes[0].updated = 3;
    }
    std::optional<std::expected<NotebookState, CoreError>> pushed;
    const int unwiped = unwiped_blocks(kMarker, [&] { pushed = push_local_changes(context, device); });
    ASSERT_TRUE(*pushed) << core_error_text(pushed->error());
    EXPECT_TRUE((*pushed)->sync->applied.contains(noted[0]));
    EXPECT_EQ(unwiped, 0);
  }
}

}  // namespace
}  // namespace tarnix
