// The smoke test's editor steps against a real controller and vault file, with
// a scripted page that saves what the real page would: each step's failure
// text, its order, and the failed save with its retry.
#include "desktop/self_test/editor_steps.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "../controller/controller_fixture.hpp"
#include "core/json/writer.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/self_test/checklist_steps.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "desktop/self_test/smoke_driver.hpp"
#include "framework/fake/fake_app.hpp"

namespace tarnix::desktop {
namespace {

namespace fw = tarnix::framework;
namespace asio = boost::asio;
using testing::make_note;
using testing::note_payload;
using testing::snapshot_payload;

// What the page does for the script at one position: its saves, its answer.
using PageAct = std::function<JsEvalResult(Controller&)>;

// Pairs scripts with acts by position: the script at index n is answered by acts[n]. The script
// runner holds the mutex while it records a script and copies its act.
struct ScriptedPage {
  std::mutex mutex;
  std::vector<std::string> scripts;
  std::vector<PageAct> acts;
};

// Takes the note by value, so the caller's note keeps its own history.
Note with_history(Note note, std::vector<NoteVersion> history) {
  note.history = std::move(history);
  return note;
}

// The notes the editor script leaves behind, in the order the page keeps them.
std::vector<Note> edited_notes() {
  // Positions matter to the callers: first_body rewrites element 0, and one failure case rotates
  // element 2 to the front. The history of proto lists the version numbered 5 before the one
  // numbered 4.
  return {make_note("welcome", "Welcome to Notebook", "<p>Welcome</p>"),
          with_history(make_note("proto", "Prototype title", "<p>Introduction</p><p>Searchable body</p>"),
                       {{"Second title", "<p>Second body</p>", 5, std::nullopt},
                        {"Prototype title", "<p>Searchable body</p>", 4, std::nullopt}}),
          make_note("stamp", "", "<p>Timestamp note</p>")};
}

Note with_body(Note note, std::string_view body) {
  note.body = std::string(body);
  return note;
}

// Joins a save and an answer into one act. The save is handed to the controller before the answer
// is returned, so a step that has its answer can count on the save having been requested already.
PageAct saves(std::function<void(Controller&)> save, JsEvalResult answer = json::Value(true)) {
  return [save = std::move(save), answer = std::move(answer)](Controller& controller) {
    save(controller);
    return answer;
  };
}
// The act owns its notes and sort order, because it runs long after the call that built it. The
// single-note counterpart below sends one note instead of the full list.
PageAct snapshot_of(std::vector<Note> notes, std::string sort = "title") {
  return saves([notes = std::move(notes), sort = std::move(sort)](Controller& controller) {
    enqueue_save(controller, snapshot_payload(notes, sort), SaveKind::full_snapshot);
  });
}
// Saves the note with id welcome under a new body and leaves its other fields as edited_notes
// gives them. The body is copied into a string because the view need not outlive this call.
PageAct first_body(std::string_view body) {
  return saves([body = std::string(body)](Controller& controller) {
    enqueue_save(controller, note_payload(with_body(edited_notes()[0], body), "title"),
                 SaveKind::single_note);
  });
}
// An act that saves nothing. Given an unexpected value it plays a script that throws; given true
// it plays a page that claims success without storing anything.
PageAct answer(JsEvalResult value) {
  return [value = std::move(value)](Controller&) { return value; };
}

// The page as the real one behaves when every step passes.
std::vector<PageAct> passing_page() {
  // One act per script, in the order the steps send them: the editor script, the checklist set-up,
  // the Space toggle and the click. A failure test replaces one position and leaves the others
  // passing.
  return {snapshot_of(edited_notes()), first_body(kChecklistSetupBody), first_body(kChecklistAllCheckedBody),
          first_body(kChecklistNestedOffBody)};
}

// Starts a fake app once per test, while run_steps builds a new controller, vault and SelfTest on
// each call. One test can therefore run the steps many times in the same data folder.
class EditorStepsTest : public testing::ControllerTest {
 protected:
  EditorStepsTest() {
    fw::AppBuilder builder;
    builder.setup = [](const fw::AppHandle&) -> std::expected<void, fw::Error> { return {}; };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
  }

  // The SelfTest gets the fixture's folder and clock, and its script runner answers from the
  // page's acts instead of a web view.
  std::shared_ptr<SelfTest> make_self_test(std::shared_ptr<Controller> controller) {
    SelfTest::Parts parts;
    parts.data_dir = dir;
    parts.js_replies = std::make_shared<JsEvalTable>();
    parts.clock = clock;
    parts.report = std::make_shared<ReportLatch>("", ReportSink{});
    // The page pointer is copied here, so a test that wants a new page must set it before calling
    // run_steps. The coroutine reaches its captures through this lambda object, which therefore
    // has to stay alive inside SelfTest until the answer is returned.
    parts.run_script = [page = page, controller](std::string script) -> asio::awaitable<JsEvalResult> {
      PageAct act;
      {
        // The lock ends with this block, so the act, which calls into the controller, runs without
        // it.
        std::lock_guard guard(page->mutex);
        // The size before the push is this script's position: 0 for the first script, 3 for the
        // fourth.
        const std::size_t index = page->scripts.size();
        page->scripts.push_back(std::move(script));
        if (index < page->acts.size()) act = page->acts[index];
      }
      // A script beyond the last act gets an error as its answer. Calling the empty function
      // instead would throw std::bad_function_call.
      if (!act) co_return std::unexpected(std::string("no scripted answer"));
      co_return act(*controller);
    };
    return std::make_shared<SelfTest>(std::move(parts));
  }

  // Opens the run's vault and runs the editor steps with the page's acts.
  std::expected<VaultKey, std::string> run_steps(std::vector<PageAct> acts) {
    // The acts are set before any script can run. The vault starts with older and welcome, so a
    // single-note save for welcome has a note to replace even before a snapshot is stored.
    page->acts = std::move(acts);
    controller = make_controller(false);
    vault = open_vault(*controller, false,
                       testing::notebook({make_note("older", "Older startup fixture"),
                                          make_note("welcome", "Welcome to Notebook")}));
    auto self_test = make_self_test(controller);
    // Everything goes in as a parameter because parameters are copied into the coroutine frame,
    // whereas captures would live only as long as the temporary lambda.
    return run(
        [](std::shared_ptr<SelfTest> self_test, fw::AppHandle app,
           std::shared_ptr<Controller> controller) -> asio::awaitable<std::expected<VaultKey, std::string>> {
          co_return co_await run_editor_steps(*self_test, app, controller);
        }(self_test, app, controller));
  }

  // Reads the vault file itself with the key of the latest open_vault, so a test sees what reached
  // the disk and not what the controller holds in memory.
  std::optional<NotebookState> stored() {
    return testing::read_file_state(vault_file_path(dir, false), vault.key);
  }

  std::shared_ptr<fw::fake::FakeApp> app;
  std::shared_ptr<ScriptedPage> page = std::make_shared<ScriptedPage>();
  std::shared_ptr<Controller> controller;
  testing::TestVault vault;
};

// Follows one whole passing run: the key handed back, the scripts sent, and the file left on disk
// after the save-retry step.
TEST_F(EditorStepsTest, EveryStepPassesAndHandsBackTheVaultKey) {
  auto key = run_steps(passing_page());
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(*key == vault.key);
  ASSERT_EQ(page->scripts.size(), 4u);
  EXPECT_EQ(page->scripts[0], k_script_editor_smoke);
  // The set-up script carries the stored notes as one JSON string literal.
  EXPECT_NE(page->scripts[1].find("const source = \"[{"), std::string::npos)
      << page->scripts[1].substr(0, 200);
  EXPECT_NE(page->scripts[1].find(R"(\"title\":\"Prototype title\")"), std::string::npos);
  // The placeholder must be gone, since the stored notes take its place in the script.
  EXPECT_EQ(page->scripts[1].find("__SOURCE__"), std::string::npos);
  // The retry left its payload as the first stored note, and no directory behind.
  auto state = stored();
  ASSERT_TRUE(state);
  // The last page act stored kChecklistNestedOffBody, so finding kRecoveredBody here proves that
  // the retry wrote after it. Only the body changes; created keeps its value.
  EXPECT_EQ(state->notes.front().body, kRecoveredBody);
  EXPECT_EQ(state->notes.front().created, 1);
  // The retry step moves the vault file aside as original.tarnixvault, so both checks are needed:
  // a regular file is back at the vault's path and the backup is gone.
  EXPECT_TRUE(std::filesystem::is_regular_file(vault_file_path(dir, false)));
  EXPECT_FALSE(std::filesystem::exists(dir / "original.tarnixvault"));
}

TEST_F(EditorStepsTest, EachStepFailsWithItsTextAndStopsTheRun) {
  // Both outer items are checked but the nested Oat milk is not, which is what a toggle that skips
  // nested items would store.
  const std::string partly_checked =
      R"(<ul data-checklist=""><li data-checked="true">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";
  // One space stands between the opening ul and its first li. The list is the same to a reader,
  // but the step compares text, so it has to refuse this body.
  const std::string respaced =
      R"(<ul data-checklist=""> <li data-checked="false">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";
  // Each case edits a passing page and names the start of the expected error. The script count
  // proves where the run stopped: 1 after the editor script, 2 after the set-up, 3 after Space, 4
  // after the click.
  struct Case {
    const char* name;
    std::function<void(std::vector<PageAct>&)> change;
    std::string failure;
    std::size_t scripts;
  };
  const Case cases[] = {
      {"the editor script answers 1", [](auto& acts) { acts[0] = answer(json::Value(1)); },
       "Main editor WebView script failed: 1", 1},
      {"the editor script answers the text true", [](auto& acts) { acts[0] = answer(json::Value("true")); },
       "Main editor WebView script failed: \"true\"", 1},
      {"the editor script throws",
       [](auto& acts) { acts[0] = answer(std::unexpected(std::string("Error: Body match"))); },
       "Error: Body match", 1},
      {"a save the vault cannot take",
       [](auto& acts) {
         // No note in the vault has the id nowhere, so this save cannot be applied. The script
         // still answers true, and the failure comes from waiting for the saves.
         acts[0] = saves([](Controller& controller) {
           enqueue_save(controller, note_payload(make_note("nowhere", "Lost"), "title"),
                        SaveKind::single_note);
         });
       },
       "Editor saves did not finish after main smoke script.", 1},
      {"the timestamp note saved first",
       [](auto& acts) {
         // Rotating by two turns welcome, proto, stamp into stamp, welcome, proto: the same notes
         // in an order the step must refuse.
         auto notes = edited_notes();
         std::rotate(notes.begin(), notes.begin() + 2, notes.end());
         acts[0] = snapshot_of(notes);
       },
       "Unexpected saved notes after editor smoke check.", 1},
      {"a ! Delete me note left",
       [](auto& acts) {
         auto notes = edited_notes();
         // The snapshot now holds four notes instead of three, as if the script's deletion had not
         // been stored.
         notes.insert(notes.begin(), make_note("gone", "! Delete me"));
         acts[0] = snapshot_of(notes);
       },
       "Unexpected saved notes after editor smoke check.", 1},
      {"sorted by last edit", [](auto& acts) { acts[0] = snapshot_of(edited_notes(), "updated"); },
       "Unexpected saved notes after editor smoke check.", 1},
      {"the checklist set-up script throws",
       [](auto& acts) {
         acts[1] = answer(std::unexpected(std::string("Reload vault notes for checklist check")));
       },
       "Reload vault notes for checklist check", 2},
      {"the checklist stored with other spacing", [&](auto& acts) { acts[1] = first_body(respaced); },
       "Checklist edit body mismatch: Some(\"<ul data-checklist=\\\"\\\">", 2},
      {"the set-up save not written",
       [](auto& acts) {
         // The same unknown note as in the editor script's case, but sent by the second act, so
         // the set-up step must report it in its own words.
         acts[1] = saves([](Controller& controller) {
           enqueue_save(controller, note_payload(make_note("nowhere", "Lost"), "title"),
                        SaveKind::single_note);
         });
       },
       "Checklist setup save did not complete", 2},
      {"Space toggles only the first item", [&](auto& acts) { acts[2] = first_body(partly_checked); },
       "View-mode Space toggle did not persist: ", 3},
      {"the reading keys script throws",
       [](auto& acts) {
         acts[2] = answer(std::unexpected(std::string("Enter focuses checklist note body")));
       },
       "Enter focuses checklist note body", 3},
      {"the click not stored", [](auto& acts) { acts[3] = answer(json::Value(true)); },
       "View-mode click toggle did not persist: ", 4},
  };
  for (const auto& c : cases) {
    // A new page per case resets the script count and the acts, so no case sees what an earlier
    // one left.
    page = std::make_shared<ScriptedPage>();
    auto acts = passing_page();
    c.change(acts);
    auto result = run_steps(std::move(acts));
    ASSERT_FALSE(result) << c.name;
    // Only the start is compared because several messages go on with the whole body found. The
    // next test compares one such message in full.
    EXPECT_TRUE(result.error().starts_with(c.failure)) << c.name << ": " << result.error();
    EXPECT_EQ(page->scripts.size(), c.scripts) << c.name;
  }
}

TEST_F(EditorStepsTest, AChecklistMismatchShowsTheBodyFound) {
  auto acts = passing_page();
  // Space changes nothing here: the page stores the set-up body again where the all-checked body
  // is due.
  acts[2] = first_body(kChecklistSetupBody);
  auto result = run_steps(std::move(acts));
  ASSERT_FALSE(result);
  std::string escaped;
  // Rebuilds the escaping of the message by putting a backslash before each quote, so
  // data-checklist="" becomes data-checklist=\"\". That is enough for a body without backslashes
  // or line breaks.
  for (char c : kChecklistSetupBody) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  EXPECT_EQ(result.error(), "View-mode Space toggle did not persist: Some(\"" + escaped + "\")");
}

// The save-retry step on its own, from the vault as a step leaves it.
TEST_F(EditorStepsTest, TheRetryStepStoresExactlyTheKeptSave) {
  // Opens a new vault with the given notes and runs only the retry step, with no app or page
  // involved. stored() then reads that vault, since the fixture's key is replaced too.
  auto retry = [&](std::vector<Note> notes) {
    controller = make_controller(false);
    vault = open_vault(*controller, false, testing::notebook(std::move(notes), "title"));
    return run(run_save_retry_step(controller, vault.key));
  };
  // This note fills the optional fields (history, device and video), so a retry that rebuilt the
  // note from its title and body alone would be caught by the comparison below.
  Note first = with_history(make_note("n1", "First"), {{"Old", "<p>old</p>", 1, std::string("Phone")}});
  first.device = "Laptop";
  first.video =
      json::Value(json::Object{{"id", json::Value(std::string(32, 'a'))}, {"size", json::Value(7u)}});
  auto retried = retry({first, make_note("n2", "Second")});
  ASSERT_TRUE(retried) << retried.error();
  auto state = stored();
  ASSERT_TRUE(state);
  Note expected = with_body(first, kRecoveredBody);
  // Comparing whole notes shows that the first differs from its original in the body alone and
  // that the second is untouched.
  EXPECT_EQ(state->notes, (std::vector<Note>{expected, make_note("n2", "Second")}));
  EXPECT_EQ(state->sort, "title");
  EXPECT_FALSE(std::filesystem::exists(dir / "original.tarnixvault"));

  // With no first note there is nothing to build the retry payload from, so the step must stop
  // with its own text.
  auto empty = retry({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Missing seed note");

  // A folder in the backup's place: the move fails with the system's text and
  // the vault file stays where it is.
  std::filesystem::create_directories(dir / "original.tarnixvault" / "taken");
  // On Linux, renaming a file onto a directory fails with EISDIR, so the step's error is compared
  // with the system message for that code.
  auto blocked = retry({first});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_TRUE(std::filesystem::is_regular_file(vault_file_path(dir, false)));
  std::filesystem::remove_all(dir / "original.tarnixvault");
}

TEST(EditorStepParts, DebugBodyAndRetryPayload) {
  NotebookState empty;
  EXPECT_EQ(debug_first_body(empty), "None");
  NotebookState state;
  state.sort = "title";
  // The body holds a quote, a backslash and a line break, the three characters whose escaping the
  // debug text below has to show.
  Note first = make_note("n1", "First", "<p a=\"1\">x\\y\n</p>");
  first.history = std::vector<NoteVersion>{{"Old", "<p>old</p>", 3, std::string("Laptop")}};
  first.video = json::Value(json::Object{{"id", json::Value("v")}});
  state.notes = {first, make_note("n2", "Second")};
  // In the expected text the quotes gain a backslash, the single backslash is doubled, and the
  // line break becomes a backslash followed by n.
  EXPECT_EQ(debug_first_body(state), R"(Some("<p a=\"1\">x\\y\n</p>"))");

  json::Value payload = retry_save_payload(state);
  ASSERT_NE(payload.find("sort"), nullptr);
  EXPECT_EQ(payload.find("sort")->as_string(), "title");
  ASSERT_NE(payload.find("note"), nullptr);
  std::string note_text;
  // Writing the payload's note as text and parsing it again gives a Note to compare field by
  // field, and proves that the payload is in a form the note reader accepts.
  json::append_value(note_text, *payload.find("note"));
  auto note = read_note_json(note_text);
  ASSERT_TRUE(note);
  Note expected = first;
  expected.body = std::string(kRecoveredBody);
  EXPECT_EQ(*note, expected);
}

// The value must be the JSON boolean true. The failure text prints the value as JSON, so a
// default-made Value appears as null.
TEST(EditorStepParts, OnlyJsonTruePassesTheEditorScript) {
  EXPECT_TRUE(check_editor_script_value(json::Value(true)));
  EXPECT_EQ(check_editor_script_value(json::Value(false)).error(),
            "Main editor WebView script failed: false");
  EXPECT_EQ(check_editor_script_value(json::Value()).error(), "Main editor WebView script failed: null");
}

}  // namespace
}  // namespace tarnix::desktop
