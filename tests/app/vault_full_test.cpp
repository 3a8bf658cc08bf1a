// A save that would make the vault file pass its size limit, in the real
// program: a picture put into a note of a vault whose limit is set low, while
// the person goes on typing in pauses (each pause lets a typing save go). The
// refusal comes at a moment of its own, in the middle of a word; the notice
// that tells it (both sizes, the room to free and what frees it) and the
// status line never take a key: every letter typed around it reaches the
// note, and Esc still ends editing. Pictures of the notice at the window's
// two sizes go to the artifacts.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "desktop/controller/save_failure.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

constexpr const char* kReport =
    "window.__TARNIX__.invoke('apptest_state', {"
    " editing: document.querySelector('article')?.contentEditable === 'true',"
    " text: document.querySelector('article')?.textContent ?? '',"
    " pictures: document.querySelectorAll('article img').length,"
    " status: document.querySelector('[data-status]')?.textContent ?? '',"
    " notice: document.querySelector('[data-vault-full]')?.hidden === false,"
    " noticeText: document.querySelector('[data-vault-full]')?.textContent ?? '',"
    " dialogOpen: document.querySelector('dialog[data-app-dialog]')?.open ?? false,"
    " focus: document.activeElement?.tagName ?? '' });";

// A JPEG data URL of about 64 KB, put at the end of the note being edited;
// the caret stays after it.
constexpr const char* kInsertPicture =
    "{ const b = document.querySelector('article'); const r = document.createRange();"
    " r.selectNodeContents(b); r.collapse(false); document.getSelection().removeAllRanges();"
    " document.getSelection().addRange(r);"
    " document.execCommand('insertHTML', false, '<img src=\"data:image/jpeg;base64,' + '/9j/'.repeat(16384) "
    "+ '\" alt=\"\">'); }";

constexpr std::uint64_t kLimit = 48 * 1024;
constexpr std::string_view kLetters = "thequickbrownfoxjumpsoverthelazydogpackmywithfivedozenliquorjugs";
// Letters typed once the notice is there; and how long (in steps of 200 ms)
// Esc may take to end editing before the run gives up.
constexpr int kLettersAfterNotice = 6;
constexpr int kStepsToLeaveEditing = 25;

}  // namespace

TEST(AppVaultFullTest, TheRefusalTakesNoKeyFromTheNoteAndNamesTheWayOut) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  enum class Step { Open, Picture, Typing, Leaving, Shots, Done } step = Step::Open;
  PageReport page, told, after;
  std::string before, typed;
  int tick = 0, after_notice = -1, leaving = 0;
  bool dialog_seen = false, focus_left = false, shot_wide = false, shot_narrow = false;

  ProgramRun program;
  program.adjust_services = [](desktop::ControllerServices& services) {
    services.vault_write_limit = kLimit;
  };
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page.value = args;
    if (page.flag("dialogOpen")) dialog_seen = true;
    if (step == Step::Typing && page.text("focus") != "ARTICLE") focus_left = true;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    while_running(app, [&](const fw::AppHandle& live) {
      (void)live->eval("main", kReport);
      switch (step) {
        case Step::Open:
          press_key("Tarnixleaf", GDK_KEY_Return);
          press_key("Tarnixleaf", GDK_KEY_e);
          step = Step::Picture;
          return false;
        case Step::Picture:
          if (!page.flag("editing")) return false;
          before = page.text("text");
          (void)live->eval("main", kInsertPicture);
          step = Step::Typing;
          return false;
        case Step::Typing: {
          // Two letters, then a pause of three steps: each pause lets a typing save go.
          ++tick;
          // Told in the page, or (as it must not be) in a dialog over it.
          if (after_notice < 0 && (page.flag("notice") || page.flag("dialogOpen"))) {
            told = page;
            after_notice = 0;
          }
          if (tick % 5 < 2 && typed.size() < kLetters.size()) {
            const char letter = kLetters[typed.size()];
            press_key("Tarnixleaf", gdk_unicode_to_keyval(static_cast<unsigned char>(letter)));
            typed += letter;
            if (after_notice >= 0) ++after_notice;
          }
          if (after_notice >= kLettersAfterNotice || typed.size() == kLetters.size()) {
            press_key("Tarnixleaf", GDK_KEY_Escape);
            step = Step::Leaving;
          }
          return false;
        }
        case Step::Leaving:
          // Esc ends editing, or the run goes on without it after a while.
          if (page.flag("editing") && ++leaving < kStepsToLeaveEditing) return false;
          after = page;
          step = Step::Shots;
          save_snapshots_at_both_sizes(live, "vault-full", [&](bool wide, bool narrow) {
            shot_wide = wide;
            shot_narrow = narrow;
            step = Step::Done;
          });
          return false;
        case Step::Done:
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.vault-full", 120), 0) << "stopped at step " << int(step);
  ASSERT_GE(after_notice, 0) << "the refusal was never told";
  EXPECT_TRUE(told.flag("notice")) << "the refusal was not told beside the note";
  EXPECT_FALSE(dialog_seen) << "a dialog opened over the note being typed in";
  EXPECT_FALSE(focus_left) << "the keyboard left the note while typing";
  EXPECT_FALSE(after.flag("editing")) << "Esc did not reach the note";
  EXPECT_EQ(after.text("text"), before + typed) << "typed letters were lost";
  EXPECT_EQ(after.number("pictures"), 1) << "the picture left the page";
  const std::string status = told.text("status");
  EXPECT_TRUE(status.starts_with("Not saved: the vault would be ")) << status;
  EXPECT_NE(status.find("over its limit of 48 KB. Free at least "), std::string::npos) << status;
  const std::string notice = told.text("noticeText");
  EXPECT_NE(notice.find(desktop::kVaultFullTitle), std::string::npos) << notice;
  for (const char* part :
       {"48 KB", "Free at least", "picture", "Delete version", "stored as soon as there is room"})
    EXPECT_NE(notice.find(part), std::string::npos) << part << " in: " << notice;
  EXPECT_TRUE(after.flag("notice")) << "the notice went while nothing was saved";
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
}
