// Editing in the whole program with real keys: an edit typed into a note of
// the open vault reaches the vault file once the status line says it was
// saved, and the launch draft starts with the caret in its body and hands the
// typed note over when Esc ends it.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/shell/close_flow.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

// Drives the whole program with simulated keys and follows each run through a small step counter.
// A polling function asks the page for its state, the answer comes back through on_test_command
// into `page`, and a later poll acts on it, so keys and checks are always some ticks apart. The
// steps clear `page` after input so that an older answer is not taken for the new state. The poll
// goes on while it returns false; the last step calls exit(0) and returns true, and the
// expectations run after program.run has returned.
constexpr const char* kReport =
    "window.__TARNIX__.invoke('apptest_state', {"
    " focus: document.activeElement?.tagName ?? '',"
    " inBody: !!document.getSelection()?.anchorNode && "
    "!!document.activeElement?.contains(document.getSelection().anchorNode),"
    " caret: document.getSelection()?.isCollapsed === true,"
    " editing: document.querySelector('article')?.contentEditable === 'true',"
    " done: document.querySelector('[data-done]')?.disabled === true,"
    " body: document.querySelector('article')?.innerHTML ?? '',"
    " status: document.querySelector('[data-status]')?.textContent ?? '' });";

// The steps run 1, 2, 3, 0, 5: open and edit, type, wait for the save, hold for the snapshots,
// then wait for Esc to take effect.
TEST(AppNotebookEditingTest, ATypedEditReachesTheVaultFile) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  PageReport page;
  PageReport editing_state, after_esc;
  bool shot_wide = false, shot_narrow = false;
  // Stays empty when the vault file cannot be read, which fails the check for the typed text
  // below.
  std::vector<std::string> stored_bodies;

  ProgramRun program;
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page.value = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      (void)live->eval("main", kReport);
      switch (step) {
        case 1:  // Enter opens the focused note, E edits it
          press_key("Tarnixleaf", GDK_KEY_Return);
          press_key("Tarnixleaf", GDK_KEY_e);
          // The report held here may predate the two keys; without the reset step 2 could judge
          // the page by it.
          page = {};
          step = 2;
          return false;
        case 2:
          // Typing waits for the page to report an editable article, because before that the
          // letters would be keys for the reading view, as E was.
          if (!page.flag("editing")) return false;
          (void)live->eval("main", kCaretToBodyEnd);
          type_text("Tarnixleaf", " zqx");
          page = {};
          step = 3;
          return false;
        case 3:  // the save is reported, then the file holds it
          if (page.text("status") != desktop::kSavedLocally) return false;
          editing_state = page;
          // Reads the file back from disk with the run's own key while the program is still open,
          // so the save itself is tested and not a write at exit.
          if (auto stored = desktop::testing::read_file_state(
                  desktop::vault_file_path(program.controller->services().data_dir, false), *program.key))
            for (const auto& note : stored->notes) stored_bodies.push_back(note.body);
          // Step 0 matches no case, so polls do nothing until the snapshot callback sets step 5.
          // Without it the next poll would enter step 3 again and start a second pair of
          // snapshots.
          step = 0;
          save_snapshots_at_both_sizes(live, "editing", [&](bool wide, bool narrow) {
            shot_wide = wide;
            shot_narrow = narrow;
            press_key("Tarnixleaf", GDK_KEY_Escape);
            page = {};
            step = 5;
          });
          return false;
        case 5:
          // Checks that the field is present before reading it: after the reset `page` has no
          // "editing" at all, and that must not pass for an edit that has ended.
          if (!page.value.find("editing") || page.flag("editing")) return false;
          after_esc = page;
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  // The step in the message tells where a failed run stood; 0 means before on_ready or during the
  // snapshots.
  ASSERT_EQ(program.run("org.tarnix.apptest.notebook-editing"), 0) << "stopped at step " << step;
  EXPECT_NE(editing_state.text("body").find("zqx"), std::string::npos) << editing_state.text("body");
  const bool stored = std::any_of(stored_bodies.begin(), stored_bodies.end(), [](const std::string& body) {
    return body.find("zqx") != std::string::npos;
  });
  EXPECT_TRUE(stored) << "the typed text is not in the vault file";
  EXPECT_FALSE(after_esc.flag("editing"));
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
}

TEST(AppNotebookEditingTest, LaunchDraftStartsWithTheCaretInItsBodyAndEscHandsItOver) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  PageReport page, at_start, after_hand_over;
  std::vector<std::string> handed_over;
  bool shot_wide = false, shot_narrow = false;

  ProgramRun program;
  program.mode = desktop::SelfTestMode::LaunchDraft;
  // What the vault flows do with the draft is theirs; here the call is taken.
  program.intercept = [&](fw::Invocation& call) {
    // Returning false declines the call, so this one command alone is answered here; its raw
    // arguments are kept for the check of the draft text.
    if (call.name != "editor_open_library") return false;
    handed_over.push_back(call.args);
    call.responder.json("null");
    return true;
  };
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page.value = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      (void)live->eval("main", kReport);
      switch (step) {
        case 1:
          if (!page.value.find("focus")) return false;
          // Taken before the test sends any input, so focus, caret and edit state are what the
          // launch itself produced.
          at_start = page;
          // No click or key comes first: the words land in the body only if the caret is already
          // there.
          type_text("Tarnixleaf", "Draft words");
          page = {};
          step = 2;
          return false;
        case 2:
          // Esc must not be sent before the typed words show in the body, or the draft could be
          // handed over without them.
          if (page.text("body").find("Draft words") == std::string::npos) return false;
          step = 0;
          save_snapshots_at_both_sizes(live, "launch-draft", [&](bool wide, bool narrow) {
            shot_wide = wide;
            shot_narrow = narrow;
            press_key("Tarnixleaf", GDK_KEY_Escape);
            page = {};
            step = 4;
          });
          return false;
        case 4:
          // Needs both sides: the native side has received the call, and the page has disabled its
          // Done button.
          if (handed_over.empty() || !page.flag("done")) return false;
          after_hand_over = page;
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.launch-draft"), 0) << "stopped at step " << step;
  EXPECT_EQ(at_start.text("focus"), "ARTICLE");
  EXPECT_TRUE(at_start.flag("editing"));
  EXPECT_TRUE(at_start.flag("caret"));
  EXPECT_TRUE(at_start.flag("inBody"));
  // Exactly one call, so one Esc hands the draft over once; as an assertion it also guards the
  // index on the next line.
  ASSERT_EQ(handed_over.size(), 1u);
  EXPECT_NE(handed_over[0].find("Draft words"), std::string::npos) << handed_over[0];
  EXPECT_TRUE(after_hand_over.flag("done")) << "Done is still enabled after the hand-over";
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
}

// The open message box of the run and its text, or null.
GtkWidget* find_message_box(std::string* text) {
  GtkWidget* found = nullptr;
  // The caller owns the list but not the windows in it, so g_list_free releases the list alone and
  // the returned widget is borrowed. With several visible boxes the last in the list wins.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(windows);
  // Without a box `text` is left as it was, so a caller that polls keeps an empty string until a
  // box appears.
  if (found && text) {
    gchar* message = nullptr;
    // g_object_get hands out a newly allocated copy of the string, which is why it is freed after
    // the copy into `text`.
    g_object_get(found, "text", &message, nullptr);
    *text = message ? message : "";
    g_free(message);
  }
  return found;
}

// A damaged vault file makes the hand-over fail and gives the draft back;
// Ctrl+Q (the menu's quit item) then asks before the typed line is lost, and
// "Cancel" keeps the window and the line.
TEST(AppNotebookEditingTest, QuitAfterAFailedOpenAsksBeforeDroppingTheDraft) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  PageReport page, failed, after_cancel;
  std::string question;
  bool main_left = false;

  ProgramRun program;
  program.mode = desktop::SelfTestMode::LaunchDraft;
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page.value = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    // A real vault file cut in half, as a failed copy leaves it.
    const std::string notebook = R"({"notes":[],"sort":"updated"})";
    // This key serves to build the file and is not passed to the program; the file is meant to
    // fail on reading.
    auto key = new_vault_key();
    auto created = create_vault_with_new_phrase(
        {reinterpret_cast<const std::uint8_t*>(notebook.data()), notebook.size()}, key);
    // If no vault could be created, the text is "{}" and its half is "{", which is still not a
    // complete document.
    const std::string whole = created ? *encode_vault_document(created->vault) : std::string("{}");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the first step can trigger a read.
    std::ofstream(desktop::vault_file_path(program.controller->services().data_dir, false), std::ios::binary)
        << whole.substr(0, whole.size() / 2);
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      // No reports are requested while the box is awaited; one from that time could otherwise
      // arrive after Cancel and pass for the state that Cancel left.
      if (step != 3) (void)live->eval("main", kReport);
      switch (step) {
        case 1:
          if (!page.value.find("focus")) return false;
          type_text("Tarnixleaf", "Milk");
          press_key("Tarnixleaf", GDK_KEY_Escape);
          page = {};
          step = 2;
          return false;
        case 2:  // the open failed and the draft is back for typing
          // The status text is needed as well as the enabled Done button, since the button alone
          // would not show that an open had been tried and had failed.
          if (!page.text("status").starts_with("Could not read vault: ") || page.flag("done")) return false;
          failed = page;
          press_key("Tarnixleaf", GDK_KEY_q, GDK_CONTROL_MASK);
          step = 3;
          return false;
        case 3: {
          // Runs on each poll until the box is up. If the program ends first, `question` stays
          // empty and the comparison below fails.
          GtkWidget* box = find_message_box(&question);
          if (!box) return false;
          // Emits the dialog's response signal with the Cancel code, as its button would, without
          // having to find that button.
          gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
          page = {};
          step = 4;
          return false;
        }
        case 4:
          if (!page.value.find("body")) return false;
          after_cancel = page;
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  program.on_window_event = [&](const fw::WindowEvent& event) {
    // Records the loss of the main window at whatever step it happens; other windows, told apart
    // by label, do not count.
    if (event.label == "main" && event.kind == fw::WindowEvent::Kind::Destroyed) main_left = true;
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.draft-quit"), 0) << "stopped at step " << step;
  EXPECT_NE(failed.text("body").find("Milk"), std::string::npos) << failed.text("body");
  EXPECT_EQ(question, desktop::kDiscardDraftQuestion) << "the program quit without asking";
  EXPECT_FALSE(main_left);
  EXPECT_NE(after_cancel.text("body").find("Milk"), std::string::npos) << after_cancel.text("body");
}

// Ctrl+Shift+K is both "Recovery Key…" and the page's search (which allows
// Shift): the menu item takes it while enabled, the page otherwise.
TEST(AppNotebookEditingTest, CtrlShiftKGoesToTheMenuWhileRecoveryKeyIsEnabled) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  // Combining two values of a C enum gives an int in C++, hence the cast back.
  constexpr auto kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // `activations` is declared before `program` and so outlives it, which the signal handler needs
  // because it holds the address.
  int step = 0, settle = 0, activations = 0, activations_at_press = 0;
  bool enabled_at_start = false;
  std::vector<std::string> search_focused;  // after each press
  json::Value page;
  GtkWidget* item = nullptr;

  ProgramRun program;
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    item = find_menu_item(find_window("Tarnixleaf"), "Recovery Key\u2026");
    // The non-zero exit code makes the assertion on program.run fail, with step still at 0.
    if (!item) {
      app->exit(2);
      return;
    }
    enabled_at_start = gtk_widget_is_sensitive(item);
    g_signal_connect(item, "activate",
                     G_CALLBACK(+[](GtkMenuItem*, gpointer count) { ++*static_cast<int*>(count); }),
                     &activations);
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      (void)live->eval("main",
                       "window.__TARNIX__.invoke('apptest_focus', { search: document.activeElement?.type === "
                       "'search' });");
      switch (step) {
        case 1:
        case 3:
          // Clears the last focus report and notes the current count, so that the outcome is
          // measured from this press: for the second press the count starts at 1, not 0.
          page = json::Value();
          activations_at_press = activations;
          settle = 0;
          press_key("Tarnixleaf", GDK_KEY_K, kCtrlShift);
          ++step;
          return false;
        case 2:
        case 4: {
          // The press's own outcome: the menu item ran, or the page's search took the focus;
          // then a few reports more, so a key that reached both would show.
          const bool searching = page.find("search") && page.find("search")->as_bool().value_or(false);
          if (activations == activations_at_press && !searching) return false;
          // The first poll that sees an outcome makes this 1, the next 2, and the third goes on.
          if (++settle < 3) return false;
          search_focused.push_back(searching ? "search" : "elsewhere");
          if (step == 4) {
            live->exit(0);
            return true;
          }
          // The item disabled (as without an open vault): the page gets the key.
          gtk_widget_set_sensitive(item, FALSE);
          step = 3;
          return false;
        }
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.ctrl-shift-k"), 0) << "stopped at step " << step;
  EXPECT_TRUE(enabled_at_start) << "Recovery Key is disabled with the vault open";
  // One activation over two presses: the first reached the item, the second, with the item
  // disabled, did not.
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(search_focused, (std::vector<std::string>{"elsewhere", "search"}));
}

}  // namespace
