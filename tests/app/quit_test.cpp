// Quitting the whole program with Ctrl+Q when the close flow cannot carry the
// request through: the page has stopped answering, or the open flow's dialog is
// shown. The program asks "Quit anyway?" in a native box: Escape and Enter
// (its default, Cancel) keep the window and what was typed; "Quit" ends the
// run. Pictures of the box at the window's two sizes go to the artifacts.
#include <gdk/gdk.h>
#include <gdk/gdktestutils.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

constexpr const char* kPageReport =
    "window.__TARNIX__.invoke('apptest_state', {"
    " focus: document.activeElement?.tagName ?? '',"
    " body: document.querySelector('article')?.innerHTML ?? '',"
    " appDialog: document.querySelector('dialog[data-app-dialog]')?.open ?? false });";

// Keeps the page's script thread busy for good: no call to the page is
// answered any more, as when the page hangs.
constexpr const char* kStopPage = "for (;;) {}";

// What the native question showed.
struct Question {
  std::string text;
  std::string detail;
  std::vector<std::string> buttons;  // cancel, then confirm
  std::string focused;               // the button Enter takes
};

// The main window (the question carries the same title), or null.
GtkWidget* main_window() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (!GTK_IS_DIALOG(w->data) && title && std::string_view(title) == "Tarnixleaf")
      found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// The shown message box, or null; `question` gets what it says.
GtkWidget* find_question(Question* question) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(windows);
  if (!found || !question) return found;
  gchar* text = nullptr;
  gchar* detail = nullptr;
  g_object_get(found, "text", &text, "secondary-text", &detail, nullptr);
  *question = Question{text ? text : "", detail ? detail : "", {}, {}};
  g_free(text);
  g_free(detail);
  for (gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(found), response);
    if (!button) continue;
    question->buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
    if (gtk_window_get_focus(GTK_WINDOW(found)) == button) question->focused = question->buttons.back();
  }
  return found;
}

void press_on(GtkWidget* window, guint key, GdkModifierType mods = GdkModifierType(0)) {
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk_window) return;
  gdk_test_simulate_key(gdk_window, -1, -1, key, mods, GDK_KEY_PRESS);
  gdk_test_simulate_key(gdk_window, -1, -1, key, mods, GDK_KEY_RELEASE);
}

// A picture of the screen where the main window and the box over it are (the
// test display has no window manager, so the root window shows both).
bool save_screen_shot(GtkWidget* main, GtkWidget* box, const std::string& name) {
  GdkRectangle area{}, over{};
  gdk_window_get_frame_extents(gtk_widget_get_window(main), &area);
  if (box) {
    gdk_window_get_frame_extents(gtk_widget_get_window(box), &over);
    gdk_rectangle_union(&area, &over, &area);
  }
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y, area.width, area.height);
  if (!shot) return false;
  std::filesystem::create_directories(TARNIX_ARTIFACT_DIR);
  const std::string path = std::string(TARNIX_ARTIFACT_DIR) + "/" + name;
  const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

const std::vector<std::string> kQuitButtons{"Cancel", "Quit"};

// Keeps the page's last report in `page`, and notes when the main window goes
// and whether it went before `answered_step` (before "Quit" was chosen).
void watch_program(ProgramRun& program, PageReport& page, const int& step, int answered_step, bool& main_left,
                   bool& left_while_asking) {
  program.on_test_command = [&page](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page.value = args;
  };
  program.on_window_event = [&, answered_step](const fw::WindowEvent& event) {
    if (event.label != "main" || event.kind != fw::WindowEvent::Kind::Destroyed) return;
    main_left = true;
    left_while_asking = step < answered_step;
  };
}

void type_on(GtkWidget* window, std::string_view text) {
  for (char c : text) press_on(window, gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
}

void click_quit(GtkWidget* box) {
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK)));
}

}  // namespace

// The page stops answering after "Milk" was typed into the launch draft. Each
// Ctrl+Q then asks once the page's time to answer is over, instead of dropping
// the draft: Enter takes Cancel and keeps the window, "Quit" ends the run.
TEST(AppQuitTest, WithThePageStoppedCtrlQAsksNatively) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  PageReport page;
  std::string typed;
  std::vector<Question> asked;
  bool main_left = false, left_while_asking = false, stayed_after_cancel = false;

  ProgramRun program;
  program.mode = desktop::SelfTestMode::LaunchDraft;
  watch_program(program, page, step, 6, main_left, left_while_asking);
  program.on_ready = [&](const fw::AppHandle& app) {
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      if (step <= 2) (void)live->eval("main", kPageReport);
      Question question;
      GtkWidget* box = find_question(&question);
      switch (step) {
        case 1:
          if (!page.seen("focus")) return false;
          type_text("Tarnixleaf", "Milk");
          page = {};
          step = 2;
          return false;
        case 2:
          if (page.text("body").find("Milk") == std::string::npos) return false;
          typed = page.text("body");
          (void)live->eval("main", kStopPage);
          press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
          step = 3;
          return false;
        case 3:  // the first question: Enter takes its default
          if (!box) return main_left;
          asked.push_back(question);
          press_on(box, GDK_KEY_Return);
          step = 4;
          return false;
        case 4:  // answered and gone, the window kept: ask again
          if (box) return false;
          stayed_after_cancel = main_window() != nullptr && !main_left;
          press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
          step = 5;
          return false;
        case 5:  // the second question: a click on "Quit"
          if (!box) return main_left;
          asked.push_back(question);
          step = 6;
          click_quit(box);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.quit-page-stopped", 60), 0)
      << "stopped at step " << step << ", main window left: " << main_left;
  EXPECT_NE(typed.find("Milk"), std::string::npos) << typed;
  EXPECT_FALSE(left_while_asking) << "the program quit without asking, dropping the draft";
  ASSERT_EQ(asked.size(), 2u) << "stopped at step " << step;
  for (const auto& question : asked) {
    EXPECT_EQ(question.text, desktop::kQuitAnywayQuestion);
    EXPECT_EQ(question.detail, desktop::kDraftUnreadDetail);
    EXPECT_EQ(question.buttons, kQuitButtons);
    EXPECT_EQ(question.focused, "Cancel");
  }
  EXPECT_TRUE(stayed_after_cancel);
  EXPECT_TRUE(main_left) << "answering Quit did not end the program";
}

// Ending the launch draft on an empty data folder opens the set-up in the
// page, and the open flow waits for it. Ctrl+Q asks at once; Escape keeps the
// window and the flow's dialog; at the narrow size Ctrl+Q asks again and
// "Quit" ends the run. The box is photographed at both window sizes.
TEST(AppQuitTest, WhileTheOpenFlowsDialogIsShownCtrlQAsksNatively) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  PageReport page, after_escape;
  std::vector<Question> asked;
  bool main_left = false, left_while_asking = false;
  bool shot_wide = false, shot_narrow = false;
  int settle = 0;

  // The program as a user starts it (the self-test modes open a fixture vault
  // without asking), on an empty data folder of its own.
  const auto home =
      std::filesystem::temp_directory_path() / ("tarnix-quit-app-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  ProgramRun program;
  program.mode = desktop::SelfTestMode::Normal;
  watch_program(program, page, step, 7, main_left, left_while_asking);
  program.on_ready = [&](const fw::AppHandle& app) {
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      (void)live->eval("main", kPageReport);
      Question question;
      GtkWidget* box = find_question(&question);
      switch (step) {
        case 1:
          if (!page.seen("focus")) return false;
          type_text("Tarnixleaf", "Milk");
          press_key("Tarnixleaf", GDK_KEY_Escape);
          page = {};
          step = 2;
          return false;
        case 2:  // the open flow shows its set-up dialog
          if (!page.flag("appDialog")) return false;
          press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
          step = 3;
          return false;
        case 3:
          if (!box) return main_left;
          if (++settle < 3) return false;  // drawn before the picture
          settle = 0;
          asked.push_back(question);
          shot_wide = save_screen_shot(main_window(), box, "quit-anyway-960x650.png");
          press_on(box, GDK_KEY_Escape);
          page = {};
          step = 4;
          return false;
        case 4:  // cancelled: the window and the flow's dialog stay
          if (box || !page.seen("focus")) return false;
          after_escape = page;
          gtk_window_resize(GTK_WINDOW(main_window()), 620, 430);
          step = 5;
          return false;
        case 5:
          if (++settle < 3) return false;
          settle = 0;
          press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
          step = 6;
          return false;
        case 6:
          if (!box) return main_left;
          if (++settle < 3) return false;
          asked.push_back(question);
          shot_narrow = save_screen_shot(main_window(), box, "quit-anyway-620x430.png");
          step = 7;
          click_quit(box);
          return true;
        default:
          return false;
      }
    });
  };
  const int status = program.run("org.tarnix.apptest.quit-open-flow", 60);
  std::filesystem::remove_all(home);
  ASSERT_EQ(status, 0) << "stopped at step " << step << ", main window left: " << main_left;
  EXPECT_FALSE(left_while_asking);
  ASSERT_EQ(asked.size(), 2u) << "Ctrl+Q did not ask (stopped at step " << step << ")";
  for (const auto& question : asked) {
    EXPECT_EQ(question.text, desktop::kQuitAnywayQuestion);
    EXPECT_EQ(question.detail, desktop::kOpeningDetail);
    EXPECT_EQ(question.buttons, kQuitButtons);
    EXPECT_EQ(question.focused, "Cancel");
  }
  EXPECT_TRUE(after_escape.flag("appDialog")) << "Escape took the open flow's dialog away";
  EXPECT_TRUE(main_left) << "answering Quit did not end the program";
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
}

namespace {

constexpr const char* kEditReport =
    "window.__TARNIX__.invoke('apptest_state', {"
    " editing: document.querySelector('article')?.contentEditable === 'true',"
    " inert: document.getElementById('notebook-ui')?.inert ?? false,"
    " body: document.querySelector('article')?.innerHTML ?? '',"
    " status: document.querySelector('[data-status]')?.textContent ?? '' });";

// The steps that open the selected fixture note, type `word` at its end and
// leave editing with Escape, which saves it. Returns true once done.
struct EditSteps {
  int step = 0;
  std::string word;
  bool run(const fw::AppHandle& app, const PageReport& report) {
    switch (step) {
      case 0:
        press_key("Tarnixleaf", GDK_KEY_Return);
        press_key("Tarnixleaf", GDK_KEY_e);
        step = 1;
        return false;
      case 1:
        if (!report.flag("editing")) return false;
        (void)app->eval("main", kCaretToBodyEnd);
        type_text("Tarnixleaf", " " + word);
        step = 2;
        return false;
      case 2:
        if (report.text("body").find(word) == std::string::npos) return false;
        press_key("Tarnixleaf", GDK_KEY_Escape);
        step = 3;
        return true;
      default:
        return true;
    }
  }
};

bool vault_holds(ProgramRun& program, const std::string& word) {
  if (!program.controller || !program.key) return false;
  auto stored = desktop::testing::read_file_state(
      desktop::vault_file_path(program.controller->services().data_dir, false), *program.key);
  if (!stored) return false;
  for (const auto& note : stored->notes)
    if (note.body.find(word) != std::string::npos) return true;
  return false;
}

// Notes, when the main window goes, whether the vault file holds each of
// `words` (the self-test run's data folder is removed when the program ends).
void watch_stored(ProgramRun& program, std::vector<std::string> words, bool& stored) {
  auto watch = program.on_window_event;
  program.on_window_event = [&program, watch, words, &stored](const fw::WindowEvent& event) {
    if (watch) watch(event);
    if (event.label != "main" || event.kind != fw::WindowEvent::Kind::Destroyed) return;
    stored = true;
    for (const auto& word : words) stored = stored && vault_holds(program, word);
  };
}

// The page's saves fail as a body that never arrives whole fails.
bool fail_page_saves(fw::Invocation& call) {
  if (call.name != "editor_save_note" && call.name != "editor_save") return false;
  call.responder.error("the body did not arrive");
  return true;
}

}  // namespace

// The page's save of an edit failed: its status line says "Could not save
// notes." and the native side never got the edit. Ctrl+Q hands the page's
// whole notebook over instead of finding "nothing pending", and the program
// quits with the edit in the vault file.
TEST(AppQuitTest, AfterThePagesSaveFailedCtrlQStoresWhatThePageHolds) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  PageReport page;
  EditSteps edit{0, "Plumtree"};
  bool main_left = false, left_while_asking = false;
  std::string status_after_failure;

  ProgramRun program;
  watch_program(program, page, step, 1000, main_left, left_while_asking);
  bool stored = false;
  watch_stored(program, {"Plumtree"}, stored);
  program.intercept = fail_page_saves;
  program.on_ready = [&](const fw::AppHandle& app) {
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      (void)live->eval("main", kEditReport);
      switch (step) {
        case 1:
          if (edit.run(live, page)) step = 2;
          return false;
        case 2:
          if (page.text("status") != "Could not save notes." || page.flag("editing")) return false;
          status_after_failure = page.text("status");
          program.intercept = nullptr;  // the close flow's own hand-over is not a page save
          press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
          step = 3;
          return false;
        default:
          return main_left;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.quit-after-page-save-failed", 90), 0)
      << "stopped at step " << step;
  EXPECT_EQ(status_after_failure, "Could not save notes.");
  EXPECT_TRUE(main_left);
  EXPECT_TRUE(stored) << "the edit whose save failed in the page was lost on quitting";
}

// Neither the page nor the vault writer can save the edit. Ctrl+Q does not
// quit: it asks the close flow's question for unsaved edits ("Quit anyway?"
// may come first while the write is tried; cancelling it keeps editing, and
// Ctrl+Q is pressed again). "Keep Editing" keeps the window and the typed
// word; asked again, "Close Anyway" quits.
TEST(AppQuitTest, WhenNothingCanBeSavedCtrlQAsksAndKeepEditingKeepsTheText) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  PageReport page;
  EditSteps edit{0, "Quincewood"};
  std::vector<Question> asked;
  bool main_left = false, left_while_asking = false;
  std::string body_after_keep;
  bool ask_again = false;  // "Quit anyway?" was cancelled: the close was called off
  auto writes_fail = std::make_shared<std::atomic<bool>>(true);

  ProgramRun program;
  watch_program(program, page, step, 6, main_left, left_while_asking);
  program.intercept = fail_page_saves;
  program.adjust_services = [writes_fail](desktop::ControllerServices& services) {
    services.on_save_job_start = [writes_fail] {
      if (writes_fail->load()) throw std::runtime_error("the disk is busy");
    };
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      if (step < 3 || step == 4) (void)live->eval("main", kEditReport);
      Question question;
      GtkWidget* box = find_question(&question);
      switch (step) {
        case 1:
          if (edit.run(live, page)) step = 2;
          return false;
        case 2:
          if (page.text("status") != "Could not save notes." || page.flag("editing")) return false;
          press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
          step = 3;
          return false;
        case 3:  // Escape takes Cancel, of "Quit anyway?" and of the unsaved question alike
          if (!box) {
            if (std::exchange(ask_again, false)) press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
            return main_left;
          }
          asked.push_back(question);
          press_on(box, GDK_KEY_Escape);
          if (question.text == desktop::kCloseUnsavedQuestion) {
            page = {};
            step = 4;
          } else {
            ask_again = true;
          }
          return false;
        case 4:  // kept: the window and the typed word stay
          if (box || !page.value.find("body") || main_window() == nullptr) return main_left;
          body_after_keep = page.text("body");
          press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
          step = 5;
          return false;
        case 5:
          if (!box) {
            if (std::exchange(ask_again, false)) press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
            return main_left;
          }
          if (question.text != desktop::kCloseUnsavedQuestion) {
            press_on(box, GDK_KEY_Escape);
            ask_again = true;
            return false;
          }
          asked.push_back(question);
          step = 6;
          click_quit(box);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.quit-nothing-saved", 90), 0) << "stopped at step " << step;
  EXPECT_FALSE(left_while_asking) << "the program quit without asking, losing the edit";
  ASSERT_FALSE(asked.empty()) << "Ctrl+Q asked nothing (stopped at step " << step << ")";
  EXPECT_EQ(asked.back().text, desktop::kCloseUnsavedQuestion);
  EXPECT_EQ(asked.back().buttons, (std::vector<std::string>{"Keep Editing", "Close Anyway"}));
  EXPECT_NE(body_after_keep.find("Quincewood"), std::string::npos) << body_after_keep;
  EXPECT_TRUE(main_left) << "answering Close Anyway did not end the program";
}

// A vault write that takes long (held here): the close question comes at
// once, not when the write ends. Escape takes Cancel and the page is handed
// back while the write still runs: it takes typing, and when the write ends
// the window stays. Ctrl+Q once more, during a second held write, asks again;
// that write ending quits with every edit stored. The box and the window
// after Cancel are photographed at both window sizes.
TEST(AppQuitTest, WhileAVaultWriteRunsCtrlQAsksAtOnce) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  int settle = 0;
  PageReport page;
  EditSteps edit{0, "Medlar"};
  std::vector<Question> asked;
  bool main_left = false, left_while_asking = false, shot_wide = false, shot_narrow = false;
  bool kept_wide = false, kept_narrow = false;
  bool handed_back_while_writing = false, typed_while_writing = false, open_after_write = false;
  auto hold_writes = std::make_shared<std::atomic<bool>>(false);
  auto write_held = std::make_shared<std::atomic<bool>>(false);
  int waited = 0;
  // Gives up on a step that never comes: the write is let go and the run ends.
  auto give_up = [&] {
    if (++waited < 100) return false;
    hold_writes->store(false);
    step = 100;
    return true;
  };

  ProgramRun program;
  watch_program(program, page, step, 11, main_left, left_while_asking);
  bool stored = false;
  watch_stored(program, {"Medlar", "Sloe", "Rowan"}, stored);
  program.adjust_services = [hold_writes, write_held](desktop::ControllerServices& services) {
    services.on_save_job_start = [hold_writes, write_held] {
      while (hold_writes->load()) {
        write_held->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      Question question;
      GtkWidget* box = find_question(&question);
      if (!box && step < 100) (void)live->eval("main", kEditReport);
      switch (step) {
        case 1:
          if (edit.step == 2) hold_writes->store(true);  // before Escape saves the edit
          if (edit.run(live, page)) step = 2;
          return false;
        case 2:  // the edit's write has started and is held
          if (!write_held->load()) return false;
          press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
          waited = 0;
          step = 3;
          return false;
        case 3:  // asked while the write is still held (a few seconds at most, not its end)
          if (!box) return give_up() || main_left;
          if (++settle < 3) return false;
          settle = 0;
          asked.push_back(question);
          shot_wide = save_screen_shot(main_window(), box, "quit-while-saving-960x650.png");
          gtk_window_resize(GTK_WINDOW(main_window()), 620, 430);
          step = 4;
          return false;
        case 4:
          if (++settle < 3) return false;
          settle = 0;
          shot_narrow = save_screen_shot(main_window(), box, "quit-while-saving-620x430.png");
          press_on(box, GDK_KEY_Escape);  // Cancel
          page = {};
          waited = 0;
          step = 5;
          return false;
        case 5:  // the page is given back at once, the write still held
          if (box || !page.seen("inert") || page.flag("inert")) return give_up() || main_left;
          handed_back_while_writing = hold_writes->load() && !main_left;
          if (++settle < 3) return false;
          settle = 0;
          kept_narrow = save_screen_shot(main_window(), nullptr, "quit-cancelled-while-saving-620x430.png");
          gtk_window_resize(GTK_WINDOW(main_window()), 960, 650);
          step = 6;
          return false;
        case 6:
          if (++settle < 3) return false;
          settle = 0;
          kept_wide = save_screen_shot(main_window(), nullptr, "quit-cancelled-while-saving-960x650.png");
          press_on(main_window(), GDK_KEY_e);
          waited = 0;
          step = 7;
          return false;
        case 7:  // typing reaches the page while the write is still held
          if (!page.flag("editing")) return give_up() || main_left;
          type_on(main_window(), "Sloe");
          step = 8;
          return false;
        case 8:
          if (page.text("body").find("Sloe") == std::string::npos) return give_up() || main_left;
          typed_while_writing = hold_writes->load() && write_held->load();
          hold_writes->store(false);  // the write ends
          waited = 0;
          step = 9;
          return false;
        case 9:  // written, and the called-off close does not come back
          if (!vault_holds(program, "Medlar")) return give_up() || main_left;
          if (++settle < 5) return main_left;
          settle = 0;
          open_after_write = !main_left && main_window() != nullptr;
          // A second write, held as well: more typing, and Ctrl+Q while editing.
          write_held->store(false);
          hold_writes->store(true);
          type_on(main_window(), " Rowan");
          step = 10;
          return false;
        case 10:
          if (page.text("body").find("Rowan") == std::string::npos) return give_up() || main_left;
          press_on(main_window(), GDK_KEY_q, GDK_CONTROL_MASK);
          waited = 0;
          step = 11;
          return false;
        case 11:  // asked again; the write ending quits, the question with it
          if (!box) return give_up() || main_left;
          asked.push_back(question);
          hold_writes->store(false);
          step = 12;
          return false;
        default:
          return main_left;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.quit-while-saving", 90), 0) << "stopped at step " << step;
  EXPECT_FALSE(left_while_asking) << "the window closed after Cancel (step " << step << ")";
  ASSERT_EQ(asked.size(), 2u) << "stopped at step " << step;
  for (const auto& question : asked) {
    EXPECT_EQ(question.text, desktop::kQuitAnywayQuestion);
    EXPECT_EQ(question.detail, desktop::kSavingDetail);
    EXPECT_EQ(question.buttons, kQuitButtons);
    EXPECT_EQ(question.focused, "Cancel");
  }
  EXPECT_TRUE(handed_back_while_writing) << "Cancel did not give the page back while the write ran";
  EXPECT_TRUE(typed_while_writing) << "the page took no typing while the write ran";
  EXPECT_TRUE(open_after_write) << "the window closed when the write ended after Cancel";
  EXPECT_TRUE(main_left);
  EXPECT_TRUE(stored) << "an edit was not in the vault file when the window went";
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
  EXPECT_TRUE(kept_wide);
  EXPECT_TRUE(kept_narrow);
}
