// The close and lock flows against the controller on a real runtime and
// vault files, with a page whose answers each case scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "desktop/app/app_context.hpp"
#include "desktop/controller/save_failure.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/editor_bridge/editor_bridge.hpp"
#include "desktop/shell/close_flow.hpp"
#include "desktop/shell/lock_flow.hpp"
#include "framework/fake/fake_app.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"
#include "tests/unit/desktop/shell/shell_doubles.hpp"

namespace fw = tarnix::framework;

namespace tarnix::desktop::testing {
namespace {

enum class Page { Nothing, Snapshot, Unreadable };

class ShellFlowTest : public ControllerTest {
 protected:
  std::shared_ptr<Controller> make(bool launch_draft, bool writes_fail = false) {
    auto s = services();
    s.ui = page;
    s.dialogs = dialogs;
    s.clipboard = clipboard;
    if (writes_fail) s.vault_write_limit = 16;  // every vault file is larger
    return new_controller(std::move(s), launch_draft);
  }

  void script(Page answer) {
    switch (answer) {
      case Page::Nothing:
        page->pending_edits = std::optional<json::Value>();
        break;
      case Page::Snapshot:
        page->pending_edits = std::optional<json::Value>(snapshot_payload({make_note("n1", "Typed")}));
        break;
      case Page::Unreadable:
        page->pending_edits = std::unexpected(std::string(kPendingEditsNoReply));
        break;
    }
  }

  bool closing(Controller& controller) { return controller.state().lock()->closing; }

  void run_task(boost::asio::awaitable<void> task) {
    run([](boost::asio::awaitable<void> task) -> boost::asio::awaitable<bool> {
      co_await std::move(task);
      co_return true;
    }(std::move(task)));
  }

  std::shared_ptr<ScriptedUi> page = std::make_shared<ScriptedUi>();
  std::shared_ptr<CountingDialogs> dialogs = std::make_shared<CountingDialogs>();
  std::shared_ptr<CountingClipboard> clipboard = std::make_shared<CountingClipboard>();
};

// ---- Close ------------------------------------------------------------------

struct CloseCase {
  const char* name;
  Page page;
  bool writes_fail;
  CloseDecision decision;
  std::vector<bool> set_closing;
  bool status_unreadable;
};

TEST_F(ShellFlowTest, CloseWithAnOpenVaultSavesFirst) {
  const CloseCase cases[] = {
      {"nothing typed", Page::Nothing, false, CloseDecision::CloseNow, {true}, false},
      {"typing saved", Page::Snapshot, false, CloseDecision::CloseNow, {true}, false},
      {"page silent", Page::Unreadable, false, CloseDecision::ConfirmCloseUnsaved, {true, false}, true},
      {"write fails", Page::Snapshot, true, CloseDecision::ConfirmCloseUnsaved, {true, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page = std::make_shared<ScriptedUi>();
    dialogs = std::make_shared<CountingDialogs>();
    clipboard = std::make_shared<CountingClipboard>();
    auto controller = make(false, c.writes_fail);
    auto vault = open_vault(*controller, false, notebook({make_note("n1", "Old")}));
    script(c.page);

    EXPECT_EQ(run(prepare_close(controller)), c.decision);
    EXPECT_EQ(clipboard->cleared.load(), 1);
    EXPECT_EQ(page->closing(), c.set_closing);
    const bool closes = c.decision == CloseDecision::CloseNow;
    EXPECT_EQ(closing(*controller), closes);
    EXPECT_EQ(dialogs->settings_closed.load(), closes ? 1 : 0);
    const auto statuses = page->statuses();
    EXPECT_EQ(std::find(statuses.begin(), statuses.end(), kCouldNotReadLatestEdits) != statuses.end(),
              c.status_unreadable);
    auto stored = read_file_state(vault_file_path(dir, false), vault.key);
    ASSERT_TRUE(stored);
    const bool typed_written = c.page == Page::Snapshot && !c.writes_fail;
    EXPECT_EQ(titles(*stored), std::vector<std::string>{typed_written ? "Typed" : "Old"});
  }
}

// The close or lock flow that holds the flag may be waiting on a silent page:
// the user is asked instead of being ignored, and the running flow is left alone.
TEST_F(ShellFlowTest, ASecondCloseWhileClosingAsksToQuitAnyway) {
  auto controller = make(false);
  open_vault(*controller, false, notebook({make_note("n1", "Old")}));
  controller->state().lock()->closing = true;
  EXPECT_EQ(run(prepare_close(controller)), CloseDecision::QuitAnywayWhileSaving);
  EXPECT_TRUE(closing(*controller));
  EXPECT_EQ(page->pending_asks.load(), 0);
  EXPECT_TRUE(page->closing().empty());
  EXPECT_EQ(clipboard->cleared.load(), 1);  // cleared even when ignored
}

TEST_F(ShellFlowTest, CloseInLaunchDraftModeAsksWheneverTheDraftCouldBeLost) {
  enum class Draft { Empty, Typed, NoReply, Invalid };
  struct Case {
    const char* name;
    Draft draft;
    bool library_opening;
    CloseDecision decision;
  };
  const Case cases[] = {
      {"empty draft", Draft::Empty, false, CloseDecision::CloseNow},
      {"typed draft", Draft::Typed, false, CloseDecision::ConfirmDiscardDraft},
      {"page silent", Draft::NoReply, false, CloseDecision::QuitAnywayDraftUnread},
      {"answer unreadable", Draft::Invalid, false, CloseDecision::QuitAnywayDraftUnread},
      {"library opening", Draft::Typed, true, CloseDecision::QuitAnywayWhileOpening},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page = std::make_shared<ScriptedUi>();
    auto controller = make(true);
    switch (c.draft) {
      case Draft::Empty:
        break;
      case Draft::Typed:
        page->draft_note = make_note("d", "Draft");
        break;
      case Draft::NoReply:
        page->draft_note = std::unexpected(std::string(kDraftNoteNoReply));
        break;
      case Draft::Invalid:
        page->draft_note = std::unexpected(std::string(kDraftNoteInvalid));
        break;
    }
    controller->state().lock()->open_library_running = c.library_opening;
    EXPECT_EQ(run(prepare_close(controller)), c.decision);
    EXPECT_FALSE(closing(*controller));
    EXPECT_TRUE(page->closing().empty());
    EXPECT_EQ(page->pending_asks.load(), 0);
    EXPECT_EQ(page->draft_asks.load(), c.library_opening ? 0 : 1);
  }
}

// The whole request on the in-memory framework: questions and answers.
class CloseRequestTest : public ShellFlowTest {
 protected:
  CloseRequestTest() {
    app = fw::fake::FakeApp::build(main_window_builder(), generate_app_context());
    EXPECT_TRUE(app->start());
  }

  static fw::AppBuilder main_window_builder() {
    fw::AppBuilder builder;
    builder.setup = [](const fw::AppHandle& handle) -> std::expected<void, fw::Error> {
      fw::WindowConfig config;
      config.label = "main";
      return handle->create_window(config);
    };
    return builder;
  }

  // A close of an open vault whose edit is not saved, answered "Keep
  // Editing"; the question it asked (none, and a failure, unless it asked one).
  std::optional<fw::MessageDialogOptions> close_kept_with_unsaved_edit(
      std::shared_ptr<Controller> controller) {
    open_vault(*controller, false, notebook({make_note("n1", "Old")}));
    script(Page::Snapshot);
    app->queue_message_answer(false);  // "Keep Editing"
    run_task(run_close_request(context(controller)));
    const auto shown = app->shown_messages();
    EXPECT_EQ(shown.size(), 1u);
    if (shown.size() != 1) return std::nullopt;
    return shown[0];
  }

  CloseContext context(std::shared_ptr<Controller> controller) {
    auto state = std::make_shared<DesktopState>();
    state->controller = std::move(controller);
    state->dialogs = dialogs;
    state->dialog_hooks.cancel_all_dialogs = [this] { ++dialogs_cancelled; };
    return CloseContext{app, state, confirmed};
  }

  std::shared_ptr<fw::fake::FakeApp> app;
  std::shared_ptr<std::atomic<bool>> confirmed = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> dialogs_cancelled{0};
};

TEST_F(CloseRequestTest, SavedEditsQuitAndDestroyTheWindow) {
  auto controller = make(false);
  open_vault(*controller, false, notebook({make_note("n1", "Old")}));
  run_task(run_close_request(context(controller)));
  EXPECT_TRUE(confirmed->load());
  EXPECT_FALSE(app->window("main"));
  EXPECT_EQ(dialogs_cancelled.load(), 1);
  EXPECT_GE(dialogs->sensitive_cancelled.load(), 1);
  EXPECT_TRUE(app->shown_messages().empty());
}

TEST_F(CloseRequestTest, UnsavedEditsAskAndKeepEditingResumes) {
  auto controller = make(false, true);
  const auto question = close_kept_with_unsaved_edit(controller);
  ASSERT_TRUE(question);
  EXPECT_EQ(question->title, "Tarnixleaf");
  EXPECT_EQ(question->message, kCloseUnsavedQuestion);
  EXPECT_EQ(question->kind, fw::MessageKind::Error);
  EXPECT_EQ(question->ok_label, "Close Anyway");
  EXPECT_EQ(question->cancel_label, "Keep Editing");
  EXPECT_FALSE(confirmed->load());
  EXPECT_TRUE(app->window("main"));
  // The cancel task runs detached; wait for its "setClosing" false.
  while (page->closing().size() < 3) std::this_thread::yield();
  EXPECT_EQ(page->closing(), (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(closing(*controller));
  // A later request runs the whole flow again, and "Close Anyway" quits.
  app->queue_message_answer(true);
  run_task(run_close_request(context(controller)));
  EXPECT_EQ(app->shown_messages().size(), 2u);
  EXPECT_TRUE(confirmed->load());
  EXPECT_FALSE(app->window("main"));
}

TEST_F(CloseRequestTest, DraftQuestionCancelKeepsTheWindow) {
  auto controller = make(true);
  page->draft_note = make_note("d", "Draft");
  app->queue_message_answer(false);
  run_task(run_close_request(context(controller)));
  ASSERT_EQ(app->shown_messages().size(), 1u);
  EXPECT_EQ(app->shown_messages()[0].message, kDiscardDraftQuestion);
  EXPECT_EQ(app->shown_messages()[0].kind, fw::MessageKind::Warning);
  EXPECT_EQ(app->shown_messages()[0].ok_label, "Discard & Close");
  EXPECT_EQ(app->shown_messages()[0].cancel_label, "Cancel");
  EXPECT_TRUE(app->window("main"));
  EXPECT_FALSE(confirmed->load());
  app->queue_message_answer(true);
  run_task(run_close_request(context(controller)));
  EXPECT_FALSE(app->window("main"));
}

// "Quit anyway?": a warning whose default is Cancel; Cancel keeps the window
// and leaves the flow that was running as it was, Quit ends the run.
TEST_F(CloseRequestTest, QuitAnywayIsAskedWhenTheFlowCannotGoOn) {
  struct Case {
    const char* name;
    bool launch_draft;
    void (*set)(ControllerState&, ScriptedUi&);
    std::string detail;
  };
  constexpr std::uint64_t kRefused = 147'220'070;
  const Case cases[] = {
      {"draft unread", true,
       [](ControllerState&, ScriptedUi& ui) {
         ui.draft_note = std::unexpected(std::string(kDraftNoteNoReply));
       },
       std::string(kDraftUnreadDetail)},
      {"vault opening", true, [](ControllerState& s, ScriptedUi&) { s.open_library_running = true; },
       std::string(kOpeningDetail)},
      {"still saving", false, [](ControllerState& s, ScriptedUi&) { s.closing = true; },
       std::string(kSavingDetail)},
      // Nothing is being saved into a full vault: the question says why, and what keeps the edits.
      {"still saving into a full vault", false,
       [](ControllerState& s, ScriptedUi&) {
         s.closing = true;
         s.refused_vault_size = kRefused;
       },
       vault_full_quit_detail(kRefused, kVaultFileLimit)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page = std::make_shared<ScriptedUi>();
    app = fw::fake::FakeApp::build(main_window_builder(), generate_app_context());
    ASSERT_TRUE(app->start());
    confirmed = std::make_shared<std::atomic<bool>>(false);
    auto controller = make(c.launch_draft);
    if (!c.launch_draft) open_vault(*controller, false, notebook({make_note("n1", "Old")}));
    c.set(*controller->state().lock(), *page);
    const CloseContext request = context(controller);

    app->queue_message_answer(false);  // "Cancel"
    run_task(run_close_request(request));
    ASSERT_EQ(app->shown_messages().size(), 1u);
    const auto question = app->shown_messages()[0];
    EXPECT_EQ(question.title, "Tarnixleaf");
    EXPECT_EQ(question.message, kQuitAnywayQuestion);
    EXPECT_EQ(question.detail, c.detail);
    EXPECT_EQ(question.kind, fw::MessageKind::Warning);
    EXPECT_EQ(question.ok_label, "Quit");
    EXPECT_EQ(question.cancel_label, "Cancel");
    EXPECT_FALSE(question.ok_is_default);
    EXPECT_TRUE(app->window("main"));
    EXPECT_FALSE(confirmed->load());
    EXPECT_EQ(closing(*controller), !c.launch_draft);  // the running flow's flag stays
    EXPECT_TRUE(page->closing().empty());

    app->queue_message_answer(true);  // "Quit"
    run_task(run_close_request(request));
    EXPECT_EQ(app->shown_messages().size(), 2u);
    EXPECT_TRUE(confirmed->load());
    EXPECT_FALSE(app->window("main"));
  }
}

// A close whose edits the full vault refused: "Close anyway?" gives that
// reason, the sizes and the room to free, not only that the edits could not
// be saved.
TEST_F(CloseRequestTest, AFullVaultIsTheReasonTheCloseQuestionGives) {
  auto controller = make(false, true);
  const auto question = close_kept_with_unsaved_edit(controller);
  ASSERT_TRUE(question);
  EXPECT_EQ(question->message, kCloseUnsavedQuestion);
  const std::uint64_t refused = refused_vault_size(*controller);
  ASSERT_GT(refused, 16u);
  EXPECT_EQ(question->detail, vault_full_quit_detail(refused, 16));
  EXPECT_TRUE(app->window("main"));
}

// "Quit anyway?" answered while the flow it was asked beside still runs: when
// that flow then decides to close, the run is not shut down twice.
TEST_F(CloseRequestTest, TheQuitSequenceRunsOnce) {
  auto controller = make(false);
  open_vault(*controller, false, notebook({make_note("n1", "Old")}));
  const CloseContext request = context(controller);
  run_quit_sequence(request);
  run_quit_sequence(request);
  EXPECT_EQ(dialogs_cancelled.load(), 1);
  run_task(run_close_request(request));
  EXPECT_EQ(dialogs_cancelled.load(), 1);
  EXPECT_TRUE(app->shown_messages().empty());
}

// A vault write held open until the test lets it end; it fails when asked to.
struct HeldWrite {
  std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> entered_once = entered->get_future().share();
  bool fails = false;

  std::function<void()> seam() {
    return [entered = entered, released = release->get_future().share(), fails = fails] {
      try {
        entered->set_value();
      } catch (const std::future_error&) {  // a later write is not held
        return;
      }
      released.wait();
      if (fails) throw std::runtime_error("the disk is busy");
    };
  }

  void let_go() {
    if (!released.exchange(true)) release->set_value();
  }
  std::atomic<bool> released{false};
};

// Lets the write end when a test stops early, before its flows are joined.
struct LetGoOnExit {
  HeldWrite& write;
  ~LetGoOnExit() { write.let_go(); }
};

// Waits for something another thread does; false only when it never happens
// (the guard turns a fault into a failure instead of a hung test).
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

class LongWriteCloseTest : public CloseRequestTest {
 protected:
  // A controller whose first vault write is `write`, with "Typed" pending in the page.
  std::shared_ptr<Controller> start(HeldWrite& write) {
    page = std::make_shared<ScriptedUi>();
    dialogs = std::make_shared<CountingDialogs>();
    app = fw::fake::FakeApp::build(main_window_builder(), generate_app_context());
    EXPECT_TRUE(app->start());
    confirmed = std::make_shared<std::atomic<bool>>(false);
    auto s = services();
    s.ui = page;
    s.dialogs = dialogs;
    s.clipboard = clipboard;
    s.on_save_job_start = write.seam();
    auto controller = new_controller(std::move(s), false);
    vault = open_vault(*controller, false, notebook({make_note("n1", "Old")}));
    script(Page::Snapshot);
    return controller;
  }

  std::future<void> request_close(const CloseContext& request) {
    return std::async(std::launch::async, [this, request] { run_task(run_close_request(request)); });
  }

  std::vector<std::string> stored_titles() {
    auto stored = read_file_state(vault_file_path(dir, false), vault.key);
    return stored ? titles(*stored) : std::vector<std::string>{};
  }

  TestVault vault;
};

// A close request whose vault write takes long is answered within the
// question delay, not when the write ends: "Quit anyway?" with the saving
// detail, also asked by a second request made meanwhile. Its Cancel keeps
// editing at once: the page is handed back while the write still runs, the
// write ends in the background, and nothing closes or asks afterwards.
TEST_F(LongWriteCloseTest, CancelOnQuitAnywayHandsThePageBackBeforeTheWriteEnds) {
  struct Case {
    const char* name;
    bool write_fails;
    bool second_request;  // asked by a second request instead of the delay
  };
  const Case cases[] = {
      {"asked after the delay, the write ends", false, false},
      {"asked after the delay, the write fails", true, false},
      {"asked by a second request, the write ends", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldWrite write;
    write.fails = c.write_fails;
    auto controller = start(write);
    const CloseContext request = context(controller);
    auto flow = request_close(request);
    const LetGoOnExit guard{write};
    write.entered_once.wait();

    if (c.second_request) {
      app->queue_message_answer(false);  // "Cancel"
      run_task(run_close_request(request));
    } else {
      clock->advance(kCloseQuestionDelay - std::chrono::milliseconds(1));
      EXPECT_TRUE(app->shown_messages().empty());
      app->queue_message_answer(false);  // "Cancel"
      clock->advance(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(app->shown_messages().size(), 1u) << "no question while the write ran";
    EXPECT_EQ(app->shown_messages()[0].message, kQuitAnywayQuestion);
    EXPECT_EQ(app->shown_messages()[0].detail, kSavingDetail);

    // Still writing: the page is editable again and the closing state left.
    EXPECT_TRUE(eventually([&] { return page->closing().size() == 2; }))
        << "the page was not handed back while the write ran";
    EXPECT_EQ(page->closing(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(closing(*controller));
    EXPECT_EQ(flow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The delay passing now asks nothing more.
    clock->advance(kCloseQuestionDelay);

    write.let_go();
    flow.get();
    runtime->drain();
    EXPECT_EQ(app->shown_messages().size(), 1u) << "asked again after Cancel";
    EXPECT_FALSE(confirmed->load());
    EXPECT_TRUE(app->window("main")) << "the window closed after Cancel";
    EXPECT_EQ(page->closing(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(closing(*controller));
    EXPECT_EQ(dialogs->settings_closed.load(), 0);
    if (c.write_fails) {
      // The failure is told. A later write may already have stored the text
      // (failed saves are written again), and then the status says so last.
      const auto statuses = page->statuses();
      EXPECT_NE(std::find(statuses.begin(), statuses.end(), kCouldNotSaveNotes), statuses.end());
      const auto stored = stored_titles();
      if (stored == std::vector<std::string>{"Typed"}) {
        EXPECT_TRUE(eventually([&] {
          const auto now = page->statuses();
          return !now.empty() && now.back() == kSavedLocally;
        })) << "stored, but the status does not say so";
      } else {
        EXPECT_EQ(stored, std::vector<std::string>{"Old"});
      }
    } else {
      EXPECT_EQ(stored_titles(), std::vector<std::string>{"Typed"});
      // Asked again, the close goes through.
      run_task(run_close_request(request));
      EXPECT_TRUE(confirmed->load());
      EXPECT_FALSE(app->window("main"));
    }
  }
}

// After Cancel, a second request while the write still runs asks again; its
// "Quit" ends the run, and the first request, ending with the write, adds nothing.
TEST_F(LongWriteCloseTest, AfterCancelASecondRequestAsksAgainAndQuitEndsTheRun) {
  HeldWrite write;
  auto controller = start(write);
  const CloseContext request = context(controller);
  auto first = request_close(request);
  const LetGoOnExit guard{write};
  write.entered_once.wait();
  app->queue_message_answer(false);  // "Cancel"
  clock->advance(kCloseQuestionDelay);
  ASSERT_TRUE(eventually([&] { return !closing(*controller); }));

  auto second = request_close(request);
  const LetGoOnExit second_guard{write};
  ASSERT_TRUE(eventually([&] { return page->pending_asks.load() == 2; }));
  EXPECT_EQ(app->shown_messages().size(), 1u);
  app->queue_message_answer(true);  // "Quit"
  clock->advance(kCloseQuestionDelay);
  ASSERT_EQ(app->shown_messages().size(), 2u);
  EXPECT_EQ(app->shown_messages()[1].message, kQuitAnywayQuestion);
  EXPECT_TRUE(confirmed->load());
  EXPECT_FALSE(app->window("main"));
  EXPECT_EQ(dialogs_cancelled.load(), 1);

  write.let_go();
  first.get();
  second.get();
  runtime->drain();
  EXPECT_EQ(app->shown_messages().size(), 2u);
  EXPECT_EQ(dialogs_cancelled.load(), 1);
}

// ---- Lock -------------------------------------------------------------------

TEST_F(ShellFlowTest, LockIsRefusedSilentlyWhileAnotherFlowRuns) {
  struct Case {
    const char* name;
    void (*set)(ControllerState&);
  };
  const Case cases[] = {
      {"launch draft", [](ControllerState& s) { s.launch_draft = true; }},
      {"closing", [](ControllerState& s) { s.closing = true; }},
      {"vault switch", [](ControllerState& s) { s.vault_switch_in_progress = true; }},
      {"security details", [](ControllerState& s) { s.sensitive_display_open = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page = std::make_shared<ScriptedUi>();
    auto controller = make(false);
    open_vault(*controller, false, notebook({make_note("n1", "Old")}));
    c.set(*controller->state().lock());
    EXPECT_EQ(run(run_lock_vault(controller, {})), LockOutcome::NotStarted);
    EXPECT_TRUE(controller->current_vault_document());
    EXPECT_TRUE(page->closing().empty());
    EXPECT_TRUE(page->statuses().empty());
    EXPECT_EQ(page->reloads.load(), 0);
  }
  // No vault open at all.
  auto empty = make(false);
  empty->state().lock()->launch_draft = false;
  EXPECT_EQ(run(run_lock_vault(empty, {})), LockOutcome::NotStarted);
}

TEST_F(ShellFlowTest, LockSavesThenReloadsIntoLaunchDraftMode) {
  struct Case {
    const char* name;
    bool decoy;
    Page page;
  };
  const Case cases[] = {
      {"main vault, nothing typed", false, Page::Nothing},
      {"main vault, typing", false, Page::Snapshot},
      {"decoy vault", true, Page::Snapshot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page = std::make_shared<ScriptedUi>();
    dialogs = std::make_shared<CountingDialogs>();
    clipboard = std::make_shared<CountingClipboard>();
    auto controller = make(false);
    auto vault = open_vault(*controller, c.decoy, notebook({make_note("n1", "Old")}));
    const auto staged = controller->media().stage_media_files({dir / "clip.mp4"});
    script(c.page);

    EXPECT_EQ(run(run_lock_vault(controller, {})), LockOutcome::Locked);
    EXPECT_TRUE(controller->is_launch_draft_mode());
    EXPECT_FALSE(controller->current_vault_document());
    EXPECT_FALSE(controller->copy_vault_key());
    EXPECT_FALSE(controller->is_decoy_active());
    EXPECT_FALSE(closing(*controller));
    EXPECT_EQ(page->closing(), (std::vector<bool>{true, false}));
    EXPECT_EQ(page->reloads.load(), 1);
    EXPECT_EQ(dialogs->settings_closed.load(), 1);
    EXPECT_EQ(dialogs->sensitive_cancelled.load(), 1);
    EXPECT_EQ(clipboard->cleared.load(), 1);
    EXPECT_FALSE(controller->media().take_staged_media(staged));
    auto stored = read_file_state(vault_file_path(dir, c.decoy), vault.key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(titles(*stored), std::vector<std::string>{c.page == Page::Snapshot ? "Typed" : "Old"});
  }
}

TEST_F(ShellFlowTest, LockThatCannotSaveKeepsTheVaultOpenAndSaysSo) {
  struct Case {
    const char* name;
    Page page;
    bool writes_fail;
  };
  const Case cases[] = {
      {"write fails", Page::Snapshot, true},
      {"page answer unreadable", Page::Unreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page = std::make_shared<ScriptedUi>();
    auto controller = make(false, c.writes_fail);
    open_vault(*controller, false, notebook({make_note("n1", "Old")}));
    script(c.page);
    std::vector<std::tuple<std::string, std::string, bool>> notices;
    ShellFlowHooks hooks;
    hooks.await_notice_dialog = [&notices](std::shared_ptr<Controller>, std::string title,
                                           std::string message,
                                           bool is_error) -> boost::asio::awaitable<void> {
      notices.emplace_back(title, message, is_error);
      co_return;
    };
    EXPECT_EQ(run(run_lock_vault(controller, hooks)), LockOutcome::NotSaved);
    EXPECT_TRUE(controller->current_vault_document());
    EXPECT_TRUE(controller->copy_vault_key());
    EXPECT_FALSE(controller->is_launch_draft_mode());
    EXPECT_FALSE(closing(*controller));
    EXPECT_EQ(page->closing(), (std::vector<bool>{true, false}));
    EXPECT_EQ(page->reloads.load(), 0);
    ASSERT_EQ(notices.size(), 1u);
    // A vault that is full is named with the way out: trying again cannot help it.
    const std::uint64_t refused = refused_vault_size(*controller);
    EXPECT_EQ(refused > 0, c.writes_fail);
    EXPECT_EQ(notices[0], std::make_tuple(std::string(kCouldNotLockTitle),
                                          c.writes_fail ? vault_full_lock_message(refused, 16)
                                                        : std::string(kCouldNotLockMessage),
                                          true));
  }
}

// A real editor bridge whose page never answers: the 5-second deadline passes
// on the virtual clock and the vault stays open.
TEST_F(ShellFlowTest, LockWithASilentPageLocksNothing) {
  fw::AppBuilder builder;
  builder.setup = [](const fw::AppHandle& handle) -> std::expected<void, fw::Error> {
    fw::WindowConfig config;
    config.label = "main";
    return handle->create_window(config);
  };
  auto app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
  ASSERT_TRUE(app->start());
  app->invoke_and_wait("main", "plugin:event|listen", R"({"event":"tarnix://rpc","handler":1})");
  auto table = std::make_shared<RpcReplyTable>();
  auto bridge = std::make_shared<EditorBridge>(app, table, clock);
  auto s = services();
  s.ui = bridge;
  auto controller = new_controller(std::move(s), false);
  open_vault(*controller, false, notebook({make_note("n1", "Old")}));

  auto outcome = std::make_shared<std::promise<LockOutcome>>();
  auto future = outcome->get_future();
  runtime->spawn([](std::shared_ptr<Controller> controller,
                    std::shared_ptr<std::promise<LockOutcome>> outcome) -> boost::asio::awaitable<void> {
    outcome->set_value(co_await run_lock_vault(controller, {}));
  }(controller, outcome));
  // The call's deadline timer is set just after its registration: move time
  // on in 5-second steps until the flow has given up on the page.
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (table->pending_count() > 0) clock->advance(std::chrono::seconds(5));
    std::this_thread::yield();
  }
  EXPECT_EQ(future.get(), LockOutcome::NotSaved);
  EXPECT_EQ(table->pending_count(), 0u);
  EXPECT_TRUE(controller->current_vault_document());
  EXPECT_FALSE(controller->is_launch_draft_mode());
  EXPECT_FALSE(closing(*controller));
}

}  // namespace
}  // namespace tarnix::desktop::testing
