/*
 * Tests the Evernote import command from the file picker to the stored vault. The fixture opens a
 * vault of one note on a controller and starts a fake app whose picker answers from a queue;
 * import queues an answer, runs the command and returns its reply. A successful import answers
 * with the number of notes added and a cancelled one with null, while a remote address, a broken
 * export and unfinished editing each give their own error.
 */
#include "desktop/program/evernote_command.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../controller/controller_fixture.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/shell/command_table.hpp"
#include "framework/fake/fake_app.hpp"

namespace tarnix::desktop::testing {
namespace {

namespace fw = tarnix::framework;

// The command against the in-memory framework, whose file picker answers from
// a queue, and a controller with an open vault of one note.
class EvernoteCommandTest : public ControllerTest {
 protected:
  EvernoteCommandTest() {
    // Stands for an editor with nothing unfinished; with false the command refuses to import.
    ui->can_reload = true;
    fw::AppBuilder builder;
    // Creates the "settings" window during start, the label under which import later makes its
    // call.
    builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
      fw::WindowConfig config;
      config.label = "settings";
      return app->create_window(config);
    };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
    state->controller = make_controller(false);
    vault = open_vault(*state->controller, false, notebook({make_note("a", "A")}));
  }

  BodyResult import(std::optional<std::string> answer) {
    app->queue_file_answer(std::move(answer));
    auto read = read_command_args(*find_command("settings_import_evernote"), json::Value(json::Object()));
    EXPECT_TRUE(read);
    return run(settings_import_evernote(CommandCall{app, "settings", state, std::move(*read), {}, {}}));
  }

  std::shared_ptr<fw::fake::FakeApp> app;
  std::shared_ptr<DesktopState> state = std::make_shared<DesktopState>();
  TestVault vault;
};

std::string json_of(const BodyResult& result) {
  return std::get<std::string>(result->body);
}

TEST_F(EvernoteCommandTest, PicksImportsAndAnswersTheCountAdded) {
  const std::string sample = std::string(TARNIX_SOURCE_DIR) + "/tests/fixtures/enex/sample.enex";
  auto first = import(sample);
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(json_of(first), "0");
  const auto stored = read_file_state(vault_file_path(dir, false), vault.key);
  ASSERT_TRUE(stored);
  // Read back from the vault file, so the notes were really saved. The one note the fixture began
  // with is taken off: a reply of n means n + 1 stored notes.
  EXPECT_EQ(std::to_string(stored->notes.size() - 1), json_of(first));

  // The same export again adds nothing.
  auto again = import("file://" + sample);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(json_of(again), "0");

  // The picker's filter names the export format only.
  const auto dialogs = app->shown_file_dialogs();
  ASSERT_FALSE(dialogs.empty());
  ASSERT_EQ(dialogs.back().filters.size(), 1u);
  EXPECT_EQ(dialogs.back().filters[0].name, "Evernote Export");
  EXPECT_EQ(dialogs.back().filters[0].extensions, std::vector<std::string>{"enex"});
}

TEST_F(EvernoteCommandTest, AnswersForEveryOtherWayOut) {
  auto cancelled = import(std::nullopt);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(json_of(cancelled), "null");

  // Only a local file can be picked, so a web address fails before any import starts.
  auto remote = import("https://example.org/notes.enex");
  ASSERT_FALSE(remote);
  EXPECT_TRUE(remote.error().starts_with("Could not resolve selected file: ")) << remote.error();

  const auto broken = dir / "broken.enex";
  // Neither element is closed, so the file is found and read but cannot be parsed.
  std::ofstream(broken) << "<en-export><note>";
  auto failed = import(broken.string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Evernote import failed: ")) << failed.error();

  // The sample is one that imports well otherwise, which leaves the editing state as the only
  // reason to refuse.
  ui->can_reload = false;
  auto editing = import(std::string(TARNIX_SOURCE_DIR) + "/tests/fixtures/enex/sample.enex");
  ASSERT_FALSE(editing);
  EXPECT_TRUE(editing.error().starts_with("Finish editing before importing notes")) << editing.error();
}

}  // namespace
}  // namespace tarnix::desktop::testing
