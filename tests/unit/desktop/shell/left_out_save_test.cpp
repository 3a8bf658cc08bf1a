// A typing save that names a version of its note the vault no longer holds (a
// pull took it away after the page named it) is left out of its batch, and
// the page is asked to send the note again whole. A flush, a close and a lock
// wait for that whole save and find the typed text in the vault, or, when the
// page never sends it, refuse as for a failed write; never count the edit as
// written while it is not.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "desktop/controller/save_again.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/shell/close_flow.hpp"
#include "desktop/shell/lock_flow.hpp"
#include "tests/support/eventually.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"
#include "tests/unit/desktop/shell/shell_doubles.hpp"

namespace tarnix::desktop::testing {
namespace {

using tarnix::testing::eventually;

enum class Then { Flush, Close, Lock };

struct LeftOutCase {
  const char* name;
  Then then;
  bool page_sends_again;
};

// What the waiting flow decided, and the titles the vault held at that moment.
struct Outcome {
  bool written = false;
  std::vector<std::string> titles;
};

class LeftOutSaveTest : public ControllerTest {
 protected:
  // The note as the vault held it when the page named its earlier version.
  static Note stored() {
    Note note = make_note("n1", "Old", "<p>old</p>");
    note.history = std::vector{NoteVersion{"Older", "<p>older</p>", 1, std::nullopt}};
    return note;
  }
  // The person's edit: new text, the earlier version still in the history.
  static Note typed() {
    Note note = stored();
    note.title = "Typed";
    note.body = "<p>typed</p>";
    note.updated = 5;
    return note;
  }
  // The typing save, its earlier version named instead of sent.
  static json::Value named_save() {
    json::Value payload = note_payload(typed());
    json::Value kept;
    kept.set("kept", 0);
    kept.set("title", "Older");
    kept.set("date", 1);
    (*payload.find("note")->find("history")->if_array())[0] = std::move(kept);
    return payload;
  }

  // Runs the flow with the left-out save queued; reads the vault back when the flow decides.
  std::future<Outcome> start(Then then, std::shared_ptr<Controller> c) {
    auto path = vault_file_path(dir, false);
    auto key = *c->copy_vault_key();
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    std::function<std::vector<std::string>()> read_back = [path, key] {
      auto state = read_file_state(path, key);
      return state ? titles(*state) : std::vector<std::string>{};
    };
    runtime->spawn([](Then then, std::shared_ptr<Controller> c,
                      std::shared_ptr<std::promise<Outcome>> promise,
                      std::function<std::vector<std::string>()> read_back) -> boost::asio::awaitable<void> {
      Outcome outcome;
      switch (then) {
        case Then::Flush:
          outcome.written = co_await flush_pending_saves(c, true);
          break;
        case Then::Close:
          outcome.written = co_await prepare_close(c) == CloseDecision::CloseNow;
          break;
        case Then::Lock:
          outcome.written = co_await run_lock_vault(c, {}) == LockOutcome::Locked;
          break;
      }
      outcome.titles = read_back();
      promise->set_value(std::move(outcome));
    }(then, std::move(c), promise, read_back));
    return future;
  }

  std::shared_ptr<ScriptedUi> page = std::make_shared<ScriptedUi>();
};

TEST_F(LeftOutSaveTest, TheFlushCloseAndLockWaitForTheWholeSaveOrRefuse) {
  const LeftOutCase cases[] = {
      {"flush, the page sends the note again", Then::Flush, true},
      {"flush, the page never does", Then::Flush, false},
      {"close, the page sends the note again", Then::Close, true},
      {"close, the page never does", Then::Close, false},
      {"lock, the page sends the note again", Then::Lock, true},
      {"lock, the page never does", Then::Lock, false},
  };
  for (const LeftOutCase& each : cases) {
    SCOPED_TRACE(each.name);
    page = std::make_shared<ScriptedUi>();
    auto s = services();
    s.ui = page;
    s.dialogs = std::make_shared<CountingDialogs>();
    auto c = new_controller(std::move(s), false);
    open_vault(*c, false, notebook({stored()}));
    // A pull wrote the note after the page named its earlier version: the
    // version is gone (deleted on another device).
    Note pulled = stored();
    pulled.history = std::vector<NoteVersion>{};
    const VaultTicket ticket = *c->state().lock()->open_ticket();
    ASSERT_TRUE(seal_and_write_vault_state(*c, ticket, notebook({pulled})));

    // The page saved as the person typed; the worker leaves the save out and
    // asks for the note whole. Only then does the flow begin.
    enqueue_save(*c, named_save(), SaveKind::single_note);
    ASSERT_TRUE(eventually([&] {
      return page->full_save_asks() == std::vector<std::string>{"n1"} &&
             !c->state().lock()->save_worker_running;
    }));
    auto outcome = start(each.then, c);
    if (each.page_sends_again) {
      // The page's answer to the request, while the flow waits on the saves:
      // the note as it was typed, whole.
      EXPECT_TRUE(eventually([&] { return !c->state().lock()->save_waiters.empty(); }))
          << "the flow did not wait for the page";
      enqueue_save(*c, note_payload(typed()), SaveKind::single_note);
    } else {
      // The page stays silent: the wait for it ends.
      ASSERT_TRUE(eventually([&] {
        clock->advance(kSaveAgainWait);
        return outcome.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
      }));
    }
    const Outcome got = outcome.get();
    runtime->drain();
    EXPECT_EQ(got.written, each.page_sends_again);
    EXPECT_EQ(got.titles, std::vector<std::string>{each.page_sends_again ? "Typed" : "Old"});
    const auto statuses = page->statuses();
    if (!each.page_sends_again) {
      EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kSavedLocally), 0)
          << ::testing::PrintToString(statuses);
      EXPECT_EQ(statuses.back(), kCouldNotSaveNotes);
      EXPECT_TRUE(c->copy_vault_key()) << "the vault stays open";
    }
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
