// What the menu's file pickers do with their answers: the Evernote export
// starts the import or says why it cannot; the vault export writes and reports;
// a cancelled picker does nothing.
#include <gtest/gtest.h>

#include "desktop/dialogs/menu_callbacks.hpp"
#include "tests/unit/desktop/shell/shell_doubles.hpp"

namespace tarnix::desktop::testing {
namespace {

using Notices = std::vector<std::pair<std::string, std::string>>;

// Runs the pick handler over plain paths, file URLs and unusable locations. The import starts with
// a decoded local path, or does not start and one notice explains why.
TEST(MenuCallbacks, EvernoteExportPicked) {
  struct Case {
    std::optional<std::string> location;
    std::optional<std::string> started;  // the path the import starts with
    // Empty means that no notice is expected, which covers both a started import and a cancelled
    // picker.
    std::string notice_start;            // else the "import_error" text begins so
  };
  // A %20 in a URL becomes a space, and localhost counts as this machine. Another host, another
  // scheme and a relative name such as notes.enex are refused.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"/home/u/My Notes.enex", "/home/u/My Notes.enex", ""},
      {"file:///home/u/My%20Notes.enex", "/home/u/My Notes.enex", ""},
      {"file://localhost/tmp/a.enex", "/tmp/a.enex", ""},
      {"file://server/share/a.enex", std::nullopt, "Could not resolve selected file: "},
      {"smb://server/a.enex", std::nullopt, "Could not resolve selected file: "},
      {"notes.enex", std::nullopt, "Could not resolve selected file: "},
  };
  for (const Case& c : cases) {
    ScriptedUi ui;
    std::vector<std::string> started;
    on_evernote_file_picked(c.location, ui, [&](std::filesystem::path path) { started.push_back(path.string()); });
    const auto notices = ui.notices();
    if (c.started) {
      EXPECT_EQ(started, std::vector<std::string>{*c.started}) << c.location.value_or("(none)");
      EXPECT_TRUE(notices.empty());
    } else {
      EXPECT_TRUE(started.empty()) << c.location.value_or("(none)");
      if (c.notice_start.empty()) {
        EXPECT_TRUE(notices.empty());
      } else {
        ASSERT_EQ(notices.size(), 1u) << *c.location;
        EXPECT_EQ(notices[0].first, "import_error");
        EXPECT_TRUE(notices[0].second.starts_with(c.notice_start)) << notices[0].second;
        // The text must go on past the fixed opening, so a refusal that gives no reason fails
        // here.
        EXPECT_GT(notices[0].second.size(), c.notice_start.size()) << "no reason given";
      }
    }
    // The handler sets no status in any case, not even when the import starts.
    EXPECT_TRUE(ui.statuses().empty());
  }
}

// Unlike the import, the export callback returns a result, which decides between the status Vault
// exported and a notice.
TEST(MenuCallbacks, VaultExportPathPicked) {
  struct Case {
    std::optional<std::string> location;
    // Empty braces mean success, as a value-initialised expected of void holds no error.
    std::expected<void, std::string> written;  // what the export answers
    std::vector<std::string> exported;
    std::vector<std::string> statuses;
    Notices notices;
  };
  // The same string is the callback's error and the expected notice, so it must be passed on with
  // no prefix or rewording.
  const std::string kFailed = "Could not write the vault export: disk full";
  const Case cases[] = {
      {std::nullopt, {}, {}, {}, {}},
      {"/tmp/v.tarnixvault", {}, {"/tmp/v.tarnixvault"}, {"Vault exported"}, {}},
      {"file:///tmp/a%20b.tarnixvault", {}, {"/tmp/a b.tarnixvault"}, {"Vault exported"}, {}},
      {"/tmp/v.tarnixvault", std::unexpected(kFailed), {"/tmp/v.tarnixvault"}, {}, {{"export_error", kFailed}}},
  };
  for (const Case& c : cases) {
    ScriptedUi ui;
    std::vector<std::string> exported;
    on_vault_export_file_picked(c.location, ui, [&](const std::filesystem::path& path) {
      exported.push_back(path.string());
      return c.written;
    });
    // In the failing case the path is still listed: the export was tried, and the error came from
    // the callback, not from resolving the location.
    EXPECT_EQ(exported, c.exported) << c.location.value_or("(none)");
    EXPECT_EQ(ui.statuses(), c.statuses);
    EXPECT_EQ(ui.notices(), c.notices);
  }
  // A location that is no local path writes nothing.
  ScriptedUi ui;
  bool called = false;
  // A file URL with a foreign host is refused before the callback runs. The notice has the same
  // kind as a failed write but its own opening words.
  on_vault_export_file_picked(std::string("file://server/v.tarnixvault"), ui, [&](const std::filesystem::path&) {
    called = true;
    return std::expected<void, std::string>{};
  });
  EXPECT_FALSE(called);
  // Must hold before the first notice is indexed below.
  ASSERT_EQ(ui.notices().size(), 1u);
  EXPECT_EQ(ui.notices()[0].first, "export_error");
  EXPECT_TRUE(ui.notices()[0].second.starts_with("Could not resolve export path: "));
}

}  // namespace
}  // namespace tarnix::desktop::testing
