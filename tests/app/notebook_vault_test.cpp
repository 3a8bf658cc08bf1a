// The program's own set-up with a vault opened through the controller: the
// page lists the vault's notes at the window's default and minimum sizes
// (screenshots), and a note deleted with the keyboard alone leaves the vault
// file holding the rest of the notebook, read back with the vault's key.
#include <gdk/gdk.h>
#include <gdk/gdktestutils.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/desktop_state.hpp"
#include "desktop/shell/setup_app.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

// The page's list once the layout has settled.
constexpr const char* kReport =
    "requestAnimationFrame(() => requestAnimationFrame(() => window.__TARNIX__.invoke('report', {"
    " rows: [...document.querySelectorAll('[data-notes] [data-index]')]"
    "   .map((r) => r.querySelector('.note-row-title').textContent),"
    " focused: document.activeElement?.matches('[data-index]')"
    "   ? document.activeElement.querySelector('.note-row-title').textContent"
    "   : document.activeElement?.tagName ?? null,"
    " focusVisible: document.activeElement?.matches(':focus-visible') ?? false,"
    " dialog: document.querySelector('[data-delete-confirmation]').open,"
    " overflow: document.documentElement.scrollWidth > window.innerWidth,"
    " footerInside: document.querySelector('footer').getBoundingClientRect().bottom <= window.innerHeight "
    "})));";
// The report a little later, after key presses have reached the page.
const std::string kLaterReport = "setTimeout(() => {" + std::string(kReport) + "}, 400);";

void write_artifact(const std::string& name, const std::optional<fw::Bytes>& png) {
  if (!png) return;
  std::filesystem::create_directories(TARNIX_ARTIFACT_DIR);
  std::ofstream(std::string(TARNIX_ARTIFACT_DIR) + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// A key press and release as the X server delivers them to the main window.
void press(guint key, GdkModifierType mods = static_cast<GdkModifierType>(0)) {
  GtkWidget* widget = find_window("Tarnixleaf");
  if (!widget) return;
  GdkWindow* window = gtk_widget_get_window(widget);
  gdk_test_simulate_key(window, -1, -1, key, mods, GDK_KEY_PRESS);
  gdk_test_simulate_key(window, -1, -1, key, mods, GDK_KEY_RELEASE);
}

std::optional<NotebookState> read_vault_notebook(const std::filesystem::path& path, const VaultKey& key) {
  auto document = read_vault_file(path);
  if (!document) return std::nullopt;
  auto plain = open_vault_payload(*document, key);
  if (!plain) return std::nullopt;
  auto state = parse_notebook_state(*plain, document->id);
  if (!state) return std::nullopt;
  return std::move(*state);
}

struct VaultRun {
  std::vector<boost::json::object> reports;
  std::optional<fw::Bytes> large;
  std::optional<fw::Bytes> small;
  std::optional<NotebookState> stored;
  std::string deleted;
  int polls = 0;
  std::filesystem::path data_dir;  // the run's own folder, removed at the end
};

// Reads the vault file until the deletion has been saved (or 100 tries).
void poll_vault_file(const fw::AppHandle& app, VaultRun& run) {
  struct Job {
    fw::AppHandle app;
    VaultRun* run;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 200,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        auto state = job->app->state<desktop::DesktopState>();
        auto key = state ? state->controller->copy_vault_key() : std::nullopt;
        if (key) {
          auto stored = read_vault_notebook(
              desktop::vault_file_path(state->controller->services().data_dir, false), *key);
          if (stored && stored->notes.size() == 1) job->run->stored = std::move(stored);
        }
        if (job->run->stored || ++job->run->polls >= 100) {
          job->app->exit(0);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      new Job{app, &run}, +[](gpointer data) { delete static_cast<Job*>(data); });
}

TEST(AppNotebookVaultTest, ListsTheVaultsNotesAndSavesAKeyboardDeletionToTheFile) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  read_simulated_input();
  auto context = desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.notebookvault";
  VaultRun run;
  auto bodies = std::shared_ptr<const desktop::CommandBodies>(desktop::make_program_command_bodies());

  fw::AppBuilder builder;
  builder.commands = [&run, bodies](fw::Invocation& call) {
    auto app = call.app;
    if (call.name == "editor_ready") {
      const bool handled = desktop::invoke_handler(bodies, call);
      if (run.reports.empty()) (void)app->eval("main", kLaterReport);
      return handled;
    }
    if (call.name != "report") return desktop::invoke_handler(bodies, call);
    call.responder.json("null");
    run.reports.push_back(parse(call.args).as_object());
    switch (run.reports.size()) {
      case 1:  // Listed at the default size.
        app->snapshot("main", [&run, app](std::optional<fw::Bytes> image) {
          run.large = std::move(image);
          (void)app->set_window_min_size("main", 620, 430);
          (void)app->set_window_size("main", 620, 430);
          (void)app->eval("main", kLaterReport);
        });
        break;
      case 2:  // Listed at the minimum size; walk to the last row.
        app->snapshot("main", [&run, app](std::optional<fw::Bytes> image) {
          run.small = std::move(image);
          press(GDK_KEY_End);
          (void)app->eval("main", kLaterReport);
        });
        break;
      case 3:  // Ask to delete the open note.
        press(GDK_KEY_BackSpace, GDK_CONTROL_MASK);
        (void)app->eval("main", kLaterReport);
        break;
      case 4:  // Confirm: the confirm button is to the right of Cancel.
        press(GDK_KEY_Right);
        press(GDK_KEY_Return);
        (void)app->eval("main", kLaterReport);
        break;
      default:
        if (run.reports.size() == 5) poll_vault_file(app, run);
        break;
    }
    return true;
  };
  builder.setup = [&run](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    auto options = desktop::standalone_setup_options(desktop::SelfTestMode::SelfTest);
    desktop::add_program_parts(options);
    // The fixture vault of the self-test mode without the self-test run itself.
    options.flow_hooks.start_self_test = nullptr;
    auto made = desktop::setup_app(options, app);
    if (!made) return made;
    if (auto state = app->state<desktop::DesktopState>()) run.data_dir = state->controller->services().data_dir;
    // A self-test run keeps its window hidden; this test looks at it and types into it.
    (void)app->window_do("main", fw::WindowOp::Show);
    return app->window_do("main", fw::WindowOp::Focus);
  };
  const int status = run_app(std::move(builder), context, 60);
  if (!run.data_dir.empty()) std::filesystem::remove_all(run.data_dir);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(run.reports.size(), 5u);

  // The fixture vault's two notes are listed at both sizes, inside the window.
  for (int i = 0; i < 2; ++i) {
    const auto& r = run.reports[i];
    std::vector<std::string> rows;
    for (const auto& title : r.at("rows").as_array()) rows.emplace_back(title.as_string());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"Older startup fixture", "Welcome to Notebook"}))
        << boost::json::serialize(r);
    EXPECT_FALSE(r.at("overflow").as_bool()) << boost::json::serialize(r);
    EXPECT_TRUE(r.at("footerInside").as_bool()) << boost::json::serialize(r);
  }
  // End focused the last row, visibly; Ctrl+Backspace asked; Right and Enter confirmed.
  const auto& walked = run.reports[2];
  const auto& last_row = walked.at("rows").as_array().back();
  EXPECT_EQ(walked.at("focused"), last_row) << boost::json::serialize(walked);
  EXPECT_TRUE(walked.at("focusVisible").as_bool()) << boost::json::serialize(walked);
  run.deleted = std::string(last_row.as_string());
  EXPECT_TRUE(run.reports[3].at("dialog").as_bool()) << boost::json::serialize(run.reports[3]);
  const auto& after = run.reports[4];
  EXPECT_FALSE(after.at("dialog").as_bool());
  ASSERT_EQ(after.at("rows").as_array().size(), 1u) << boost::json::serialize(after);
  const std::string kept(after.at("rows").as_array()[0].as_string());
  EXPECT_NE(kept, run.deleted);

  // The vault file, read back with the vault's key, holds the whole
  // remaining notebook and not the deleted note.
  ASSERT_TRUE(run.stored.has_value()) << "the deletion never reached the vault file";
  ASSERT_EQ(run.stored->notes.size(), 1u);
  EXPECT_EQ(run.stored->notes[0].title, kept);
  EXPECT_FALSE(run.stored->notes[0].body.empty());

  write_artifact("notebook-vault-960x650.png", run.large);
  write_artifact("notebook-vault-620x430.png", run.small);
  EXPECT_TRUE(run.large && run.small);
}

}  // namespace
