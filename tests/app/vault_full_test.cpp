// A save that would make the vault file pass its size limit, in the real
// program: a picture put into a note of a vault whose limit is set low. The
// user is told at once, in a notice with both sizes and what frees room, and
// on the status line; the picture stays in the page. Pictures of the notice
// at the window's two sizes go to the artifacts.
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
    " pictures: document.querySelectorAll('article img').length,"
    " status: document.querySelector('[data-status]')?.textContent ?? '',"
    " dialogOpen: document.querySelector('dialog[data-app-dialog]')?.open ?? false,"
    " dialog: document.querySelector('dialog[data-app-dialog]')?.textContent ?? '',"
    " focus: document.activeElement?.tagName ?? '' });";

// A JPEG data URL of about 64 KB, put at the end of the note being edited.
constexpr const char* kInsertPicture =
    "{ const b = document.querySelector('article'); const r = document.createRange();"
    " r.selectNodeContents(b); r.collapse(false); document.getSelection().removeAllRanges();"
    " document.getSelection().addRange(r);"
    " document.execCommand('insertHTML', false, '<img src=\"data:image/jpeg;base64,' + '/9j/'.repeat(16384) "
    "+ "
    "'\" alt=\"\">'); }";

constexpr std::uint64_t kLimit = 48 * 1024;

}  // namespace

TEST(AppVaultFullTest, ASaveOverTheLimitIsToldWithTheSizesAndThePictureStays) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  PageReport page, told, after_ok;
  bool shot_wide = false, shot_narrow = false;

  ProgramRun program;
  program.adjust_services = [](desktop::ControllerServices& services) {
    services.vault_write_limit = kLimit;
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
          press_key("Tarnixleaf", GDK_KEY_Return);
          press_key("Tarnixleaf", GDK_KEY_e);
          step = 2;
          return false;
        case 2:
          if (!page.flag("editing")) return false;
          (void)live->eval("main", kInsertPicture);
          step = 3;
          return false;
        case 3:  // the typing save carries the picture; the notice comes while editing goes on
          if (page.number("pictures") != 1 || !page.flag("dialogOpen")) return false;
          told = page;
          step = 0;
          save_snapshots_at_both_sizes(live, "vault-full", [&](bool wide, bool narrow) {
            shot_wide = wide;
            shot_narrow = narrow;
            press_key("Tarnixleaf", GDK_KEY_Return);  // OK has the focus
            page = {};
            step = 5;
          });
          return false;
        case 5:
          if (!page.value.find("dialogOpen") || page.flag("dialogOpen")) return false;
          after_ok = page;
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.vault-full"), 0) << "stopped at step " << step;
  const std::string status = told.text("status");
  EXPECT_TRUE(status.starts_with("Not saved: the vault would be ")) << status;
  EXPECT_NE(status.find("over its limit of 48 KB"), std::string::npos) << status;
  const std::string notice = told.text("dialog");
  EXPECT_NE(notice.find(desktop::kVaultFullTitle), std::string::npos) << notice;
  for (const char* part : {"48 KB", "picture", "Delete version", "still open"})
    EXPECT_NE(notice.find(part), std::string::npos) << part << " in: " << notice;
  EXPECT_EQ(after_ok.number("pictures"), 1) << "the picture left the page";
  EXPECT_TRUE(after_ok.flag("editing"));
  EXPECT_EQ(after_ok.text("focus"), "ARTICLE") << "the keyboard did not come back to the note";
  EXPECT_EQ(after_ok.text("status"), status);
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
}
