// The menu road of the Evernote import in the whole program: the File menu's
// item opens the native file chooser, the chosen export is imported into the
// open vault and the reloaded page lists its notes; a broken export leaves the
// vault alone and the status line says why. The reloaded page opens the note
// that was open before the import, not the draft the vault was opened with.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <functional>
#include <sstream>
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

// How many notes the vault file holds.
std::size_t stored_note_count(const ProgramRun& program) {
  auto stored = desktop::testing::read_file_state(
      desktop::vault_file_path(program.controller->services().data_dir, false), *program.key);
  return stored ? stored->notes.size() : 0;
}

// Has the page report its list and status line every 300 ms until `done`.
void report_list_until(const fw::AppHandle& app, std::function<bool()> done) {
  std::weak_ptr<fw::App> weak = app;
  repeat_until(
      [weak, done = std::move(done)] {
        auto live = weak.lock();
        if (!live || done()) return true;
        (void)live->eval("main", kReportList);
        return false;
      },
      300);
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
  auto note_count = [&] { return stored_note_count(program); };
  program.on_ready = [&](const fw::AppHandle& app) {
    notes_before = note_count();
    import_through_menu(good);
    report_list_until(app, [&step] { return step == Step::Done; });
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

// An export whose notes do not fit in the vault: the status line says so with
// both sizes (not that the chosen file is too large to be a vault), nothing is
// added, and a smaller export goes in afterwards.
TEST(AppEvernoteMenuTest, AnExportThatWouldOverfillTheVaultIsRefusedWithBothSizes) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  tarnix::testing::TempDir temp;
  const auto good = std::filesystem::path(TARNIX_SOURCE_DIR) / "tests/fixtures/enex/sample.enex";
  const auto large = temp.path() / "large.enex";
  {
    std::ostringstream sample;
    sample << std::ifstream(good).rdbuf();
    std::string text = sample.str();
    std::string words;
    for (int i = 0; i < 12000; ++i) words += "scan ";
    const std::string note =
        "<note><title>Long scan</title><content><![CDATA[<?xml version=\"1.0\"?>"
        "<en-note><div>" +
        words + "</div></en-note>]]></content></note>\n</en-export>";
    text.replace(text.rfind("</en-export>"), std::string("</en-export>").size(), note);
    std::ofstream(large) << text;
  }

  enum class Step { Large, Good, Done } step = Step::Large;
  std::string refused_status, good_status;
  std::vector<std::string> titles_refused;
  std::size_t notes_before = 0, notes_refused = 0;
  bool shot_wide = false, shot_narrow = false;

  ProgramRun program;
  program.adjust_services = [](desktop::ControllerServices& services) {
    services.vault_write_limit = 48 * 1024;
  };
  auto note_count = [&] { return stored_note_count(program); };
  program.on_ready = [&](const fw::AppHandle& app) {
    notes_before = note_count();
    import_through_menu(large);
    report_list_until(app, [&step] { return step == Step::Done; });
  };
  program.on_test_command = [&](const fw::AppHandle& app, const std::string&, const json::Value& args) {
    std::vector<std::string> titles;
    if (const auto* list = args.find("titles"); list && list->if_array())
      for (const auto& t : *list->if_array()) titles.emplace_back(t.as_string().value_or(""));
    const std::string status(args.find("status")->as_string().value_or(""));
    // The good import ends on its own outcome: "Imported …" or the failure text. Any other
    // status between (an empty one, a progress line) is not its result.
    const bool outcome =
        status.starts_with("Imported ") || status.starts_with(desktop::kEvernoteImportFailed);
    if (step == Step::Good && status != refused_status && outcome) {
      good_status = status;
      step = Step::Done;
      app->exit(0);
      return;
    }
    if (step != Step::Large) return;
    if (!status.starts_with(desktop::kEvernoteImportFailed) && !status.starts_with("Imported ") &&
        !status.starts_with("This file"))
      return;
    refused_status = status;
    titles_refused = titles;
    notes_refused = note_count();
    step = Step::Good;
    save_snapshots_at_both_sizes(app, "evernote-vault-full", [&](bool wide, bool narrow) {
      shot_wide = wide;
      shot_narrow = narrow;
      resize_window("Tarnixleaf", 960, 650);
      // The sample export is small enough to fit.
      import_through_menu(good);
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.evernote-full"), 0)
      << "stopped before step " << int(step) << "; status: " << refused_status;
  EXPECT_TRUE(refused_status.starts_with(std::string(desktop::kEvernoteImportFailed) +
                                         "with these notes the vault would be "))
      << refused_status;
  EXPECT_NE(refused_status.find(", over its limit of 48 KB. No notes were imported."), std::string::npos)
      << refused_status;
  EXPECT_EQ(notes_refused, notes_before);
  EXPECT_FALSE(has(titles_refused, "Long scan"));
  EXPECT_TRUE(good_status.starts_with("Imported ")) << good_status;
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
}

// The open note, as the list marks it and the main area shows it.
constexpr const char* kReportOpen = R"(
  window.__TARNIX__.invoke('apptest_open', {
    draftPage: document.querySelector('[data-launch-draft]') !== null,
    open: document.querySelector('[data-notes] [aria-current="true"] .note-row-title')?.textContent ?? '',
    shown: document.querySelector('[data-title-view]')?.textContent ?? '',
    focused: document.activeElement?.getAttribute('aria-current') === 'true',
    titles: [...document.querySelectorAll('.note-row-title')].map((e) => e.textContent),
    status: document.querySelector('[data-status]')?.textContent ?? '' });)";

// The launch draft is handed over with Esc and the vault opens on it; the
// person moves to another note with the arrow keys and imports an export from
// the menu. The page comes back on that note, not on the draft.
TEST(AppEvernoteMenuTest, TheReloadedPageKeepsTheNoteThatWasOpen) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  const auto good = std::filesystem::path(TARNIX_SOURCE_DIR) / "tests/fixtures/enex/sample.enex";

  enum class Step { Draft, Opened, Moved, Imported, Done } step = Step::Draft;
  std::string draft_title, chosen, after_import, shown_after, status_after;
  bool focused_after = false, shot_wide = false, shot_narrow = false;

  ProgramRun program;
  program.mode = desktop::SelfTestMode::LaunchDraft;
  program.on_ready = [&](const fw::AppHandle& app) {
    type_text("Tarnixleaf", "Draft words");
    press_key("Tarnixleaf", GDK_KEY_Escape);
    std::weak_ptr<fw::App> weak = app;
    repeat_until(
        [weak, &step] {
          auto live = weak.lock();
          if (!live || step == Step::Done) return true;
          (void)live->eval("main", kReportOpen);
          return false;
        },
        300);
  };
  program.on_test_command = [&](const fw::AppHandle& app, const std::string&, const json::Value& args) {
    auto text = [&](const char* key) { return std::string(args.find(key)->as_string().value_or("")); };
    std::vector<std::string> titles;
    if (const auto* list = args.find("titles"); list && list->if_array())
      for (const auto& t : *list->if_array()) titles.emplace_back(t.as_string().value_or(""));
    if (args.find("draftPage")->as_bool().value_or(true) || text("open").empty()) return;
    switch (step) {
      case Step::Draft:
        // The vault's page, opened on the handed-over draft (titled by its date).
        if (titles.size() < 3) return;
        draft_title = text("open");
        step = Step::Opened;
        press_key("Tarnixleaf", GDK_KEY_Down);
        return;
      case Step::Opened:
        if (text("open") == draft_title) return;
        chosen = text("open");
        step = Step::Moved;
        import_through_menu(good);
        return;
      case Step::Moved:
        if (!has(titles, "Trip plan") || !text("status").starts_with("Imported ")) return;
        after_import = text("open");
        shown_after = text("shown");
        focused_after = args.find("focused")->as_bool().value_or(false);
        status_after = text("status");
        step = Step::Imported;
        save_snapshots_at_both_sizes(app, "evernote-kept-open-note", [&, app](bool wide, bool narrow) {
          shot_wide = wide;
          shot_narrow = narrow;
          step = Step::Done;
          app->exit(0);
        });
        return;
      default:
        return;
    }
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.evernote-open-note"), 0) << "stopped before step " << int(step);
  EXPECT_NE(draft_title.find("2"), std::string::npos) << draft_title;  // a date: the untitled draft
  EXPECT_NE(chosen, draft_title);
  EXPECT_EQ(after_import, chosen) << status_after;
  EXPECT_EQ(shown_after, chosen);
  EXPECT_TRUE(focused_after);
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
}

}  // namespace

// The chooser's window as the screen shows it, written to the artifact folder.
bool save_chooser_picture(GtkWidget* chooser, const std::string& name) {
  GdkWindow* window = gtk_widget_get_window(chooser);
  if (!window) return false;
  GdkPixbuf* picture =
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  if (!picture) return false;
  std::filesystem::create_directories(TARNIX_ARTIFACT_DIR);
  const bool saved = gdk_pixbuf_save(picture, (std::string(TARNIX_ARTIFACT_DIR) + "/" + name).c_str(), "png",
                                     nullptr, nullptr);
  g_object_unref(picture);
  return saved;
}

// The file chooser of the menu's import, at both window sizes: it is named
// by its action and fits over the main window.
TEST(AppEvernoteMenuTest, TheFileChooserIsNamedAndFitsOverTheWindow) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  struct Seen {
    std::string title;
    int width = 0, height = 0, main_width = 0, main_height = 0;
    bool picture = false;
  };
  std::vector<std::pair<int, int>> sizes = {{960, 650}, {620, 430}};
  std::vector<Seen> seen;
  std::size_t opened = 0;
  int ticks = 0;  // since the window was resized for the next chooser
  ProgramRun program;
  program.on_ready = [&](const fw::AppHandle& app) {
    std::weak_ptr<fw::App> weak = app;
    repeat_until([&, weak] {
      auto live = weak.lock();
      if (!live) return true;
      GtkWidget* main = find_window("Tarnixleaf");
      GtkWidget* chooser = find_file_chooser();
      if (!chooser) {
        if (seen.size() == sizes.size()) {
          live->exit(0);
          return true;
        }
        if (opened > seen.size()) return false;  // asked for, not shown yet
        // The window takes its size, then the menu's item opens the chooser.
        if (ticks++ == 0) resize_window("Tarnixleaf", sizes[seen.size()].first, sizes[seen.size()].second);
        if (ticks < 4) return false;
        GtkWidget* item = find_menu_item(main, "Import Evernote Export\u2026");
        if (!item) return false;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        ++opened;
        ticks = 0;
        return false;
      }
      if (!gtk_widget_get_mapped(chooser) || ticks++ < 3) return false;
      Seen now;
      now.title = gtk_window_get_title(GTK_WINDOW(chooser)) ? gtk_window_get_title(GTK_WINDOW(chooser)) : "";
      gtk_window_get_size(GTK_WINDOW(chooser), &now.width, &now.height);
      gtk_window_get_size(GTK_WINDOW(main), &now.main_width, &now.main_height);
      now.picture =
          save_chooser_picture(chooser, "evernote-chooser-" + std::to_string(sizes[seen.size()].first) + "x" +
                                            std::to_string(sizes[seen.size()].second) + ".png");
      seen.push_back(now);
      ticks = 0;
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      return false;
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.evernote-chooser"), 0);
  ASSERT_EQ(seen.size(), sizes.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    SCOPED_TRACE(std::to_string(s.main_width) + "x" + std::to_string(s.main_height));
    EXPECT_EQ(s.main_width, sizes[i].first);  // (the window is not made lower than its menu and page need)
    EXPECT_EQ(s.title, "Import Evernote Export");
    EXPECT_LE(s.width, s.main_width);
    EXPECT_LE(s.height, s.main_height);
    EXPECT_TRUE(s.picture);
  }
}
