// The menu road of the Evernote import in the whole program: the File menu's
// item opens the native file chooser, the chosen export is imported into the
// open vault and the reloaded page lists its notes; a broken export leaves the
// vault alone and the status line says why.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <string>
#include <vector>

#include "desktop/controller/evernote_import.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

constexpr const char* kReportList =
    "window.__TARNIX__.invoke('apptest_list', {"
    " titles: [...document.querySelectorAll('.note-row-title')].map((e) => e.textContent),"
    " status: document.querySelector('[data-status]')?.textContent ?? '' });";

// Picks `file` in the menu's chooser: the item, then the chooser's answer.
void import_through_menu(const std::filesystem::path& file) {
  GtkWidget* item = find_menu_item(find_window("Tarnixleaf"), "Import Evernote Export\u2026");
  ASSERT_TRUE(item) << "no import item in the menu";
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  choose_file(file);
}

bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(AppEvernoteMenuTest, MenuItemPickerImportAndTheReloadedList) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  tarnix::testing::TempDir temp;
  const auto good = std::filesystem::path(TARNIX_SOURCE_DIR) / "tests/fixtures/enex/sample.enex";
  const auto broken = temp.path() / "broken.enex";
  std::ofstream(broken) << "<?xml version=\"1.0\"?><en-export><note><title>Half";

  enum class Step { Import, Imported, Broken, Done } step = Step::Import;
  std::vector<std::string> titles_after;
  std::string status_after, failure_status;
  std::size_t notes_before = 0, notes_after = 0, notes_after_failure = 0;
  bool snapshot_written = false;

  ProgramRun program;
  // The notes stored in the vault file.
  auto note_count = [&]() -> std::size_t {
    auto stored = desktop::testing::read_file_state(
        desktop::vault_file_path(program.controller->services().data_dir, false), *program.key);
    return stored ? stored->notes.size() : 0;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    notes_before = note_count();
    import_through_menu(good);
    std::weak_ptr<fw::App> weak = app;
    repeat_until(
        [weak, &step] {
          auto live = weak.lock();
          if (!live || step == Step::Done) return true;
          (void)live->eval("main", kReportList);
          return false;
        },
        300);
  };
  program.on_test_command = [&](const fw::AppHandle& app, const std::string&, const json::Value& args) {
    std::vector<std::string> titles;
    if (const auto* list = args.find("titles"); list && list->if_array())
      for (const auto& t : *list->if_array()) titles.emplace_back(t.as_string().value_or(""));
    const std::string status(args.find("status")->as_string().value_or(""));
    switch (step) {
      case Step::Import:
        status_after = status;
        if (!has(titles, "Trip plan") || !status.starts_with("Imported ")) return;
        step = Step::Imported;
        titles_after = titles;
        notes_after = note_count();
        save_snapshot(app, "main", "evernote-imported.png", [&](bool written) {
          snapshot_written = written;
          step = Step::Broken;
          import_through_menu(broken);
        });
        return;
      case Step::Broken:
        if (!status.starts_with(desktop::kEvernoteImportFailed)) return;
        failure_status = status;
        notes_after_failure = note_count();
        step = Step::Done;
        app->exit(0);
        return;
      default:
        return;
    }
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.evernote-menu"), 0)
      << "stopped before step " << int(step) << "; status: " << status_after;
  EXPECT_TRUE(has(titles_after, "Trip plan"));
  EXPECT_TRUE(has(titles_after, "Short"));
  EXPECT_GT(notes_after, notes_before);
  EXPECT_TRUE(status_after.starts_with("Imported ")) << status_after;
  EXPECT_TRUE(snapshot_written);
  EXPECT_EQ(notes_after_failure, notes_after);
  EXPECT_GT(failure_status.size(), desktop::kEvernoteImportFailed.size());
}

}  // namespace
