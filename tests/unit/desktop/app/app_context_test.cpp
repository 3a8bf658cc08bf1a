// The application context, the start mode and the navigation guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/app/app_context.hpp"
#include "desktop/app/navigation.hpp"
#include "desktop/app/self_test_mode.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::desktop;

// Holds the product identity and the content policy to literal values, so a change to any of them
// has to be made here too.
TEST(AppContextTest, IdentityAndPolicyAreExact) {
  auto context = generate_app_context();
  EXPECT_EQ(context->product_name, "Tarnixleaf");
  EXPECT_EQ(context->version, "1.0.0");
  EXPECT_EQ(context->identifier, "com.kolvarine.tarnixleaf");
  // The policy as written down for the pages, not the constant the code uses.
  const std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src data:; media-src "
      "tarnix-media: http://tarnix-media.localhost; connect-src ipc: http://ipc.localhost; object-src "
      "'none'; "
      "base-uri 'none'; frame-ancestors 'none'; form-action 'self'";
  // The literal is joined from pieces that break inside directives, where a space is easily lost.
  // Its length is checked first, so a slip in the expected text shows up as such and not as a
  // wrong policy.
  ASSERT_EQ(policy.size(), 260u);
  EXPECT_EQ(context->csp, policy);
  EXPECT_EQ(context->app_origin(), "tarnixleaf://localhost");
}

// The commands every window may call: the core default set.
std::set<std::string> core_default_commands() {
  std::set<std::string> out;
  // Builds names such as "plugin:event|listen". The plugin part matters because commands repeat
  // between plugins: is_enabled belongs to both menu and window, and set_icon to both menu and
  // tray.
  const auto add = [&](const char* plugin, std::initializer_list<const char*> commands) {
    for (const char* command : commands) out.insert(std::string("plugin:") + plugin + "|" + command);
  };
  add("app", {"bundle_type", "identifier", "register_listener", "remove_listener",
              "supports_multiple_windows", "version", "framework_version"});
  add("event", {"emit", "emit_to", "listen", "unlisten"});
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add("menu", {"append",
               "create_default",
               "insert",
               "is_checked",
               "is_enabled",
               "items",
               "popup",
               "prepend",
               "remove",
               "remove_at",
               "set_accelerator",
               "set_as_app_menu",
               "set_as_help_menu_for_nsapp",
               "set_as_window_menu",
               "set_as_windows_menu_for_nsapp",
               "set_checked",
               "set_enabled",
               "set_icon",
               "set_text",
               "text"});
  add("path",
      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  add("resources", {"close"});
  add("tray", {"get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
               "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
               "set_visible"});
  add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  add("window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                 "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                 "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                 "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                 "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                 "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                 "scale_factor",       "scene_identifier",   "theme",           "title"});
  return out;
}

// The three windows form a ladder: sensitive has the 88 core commands, settings adds three dialog
// commands for 91, and main adds two opener commands for 93. Whole sets are compared, so a grant
// too many fails just as a missing one does.
TEST(AppContextTest, GrantsPerWindow) {
  auto context = generate_app_context();
  std::set<std::string> sensitive = core_default_commands();
  // The set drops repeated names silently, so the count shows that the list above has no entry
  // typed twice.
  ASSERT_EQ(sensitive.size(), 88u);
  std::set<std::string> settings = sensitive;
  settings.insert({"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save"});
  std::set<std::string> main = settings;
  main.insert({"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"});
  ASSERT_EQ(main.size(), 93u);

  std::map<std::string, std::set<std::string>> granted;
  // The context maps each command to its window labels. This turns it round to one command set per
  // window, the form in which the expectations are written.
  for (const auto& [command, labels] : context->allowed_commands) {
    for (const std::string& label : labels) granted[label].insert(command);
  }
  // Must come before the lookups below, because operator[] adds an empty set for a label that is
  // missing and would change the count.
  EXPECT_EQ(granted.size(), 3u);  // no window but these three has any grant
  EXPECT_EQ(granted["main"], main);
  EXPECT_EQ(granted["settings"], settings);
  EXPECT_EQ(granted["sensitive"], sensitive);
  // A command with an empty label list leaves no trace in granted. As main alone accounts for 93
  // commands, an equal total here means that no such entry exists.
  EXPECT_EQ(context->allowed_commands.size(), 93u);
  EXPECT_TRUE(context->allows("plugin:event|listen", "sensitive"));
  EXPECT_FALSE(context->allows("plugin:dialog|open", "sensitive"));
  EXPECT_TRUE(context->allows("plugin:dialog|open", "settings"));
  EXPECT_FALSE(context->allows("plugin:opener|open_url", "settings"));
  // A label that is not listed is refused even a core command, so a new window gets nothing until
  // it is granted.
  EXPECT_FALSE(context->allows("plugin:event|listen", "other"));
  // Compared as a vector, so the order counts as well as the four patterns.
  EXPECT_EQ(context->opener_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// The pages are served from the embedded copies only, while the Chromium tests
// serve the ui/ folder itself: every file there must be embedded, as it is.
TEST(AppContextTest, EveryFileOfTheUiFolderIsEmbeddedAsItIs) {
  auto context = generate_app_context();
  // The path is fixed at build time, so the source tree must still be there when the test runs.
  const std::filesystem::path ui = std::filesystem::path(TARNIX_SOURCE_DIR) / "ui";
  std::set<std::string> in_folder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
    // Gives the folder's files the form of the embedded paths, such as "/notebook/page.js".
    // generic_string supplies forward slashes on Windows too.
    if (entry.is_regular_file()) in_folder.insert("/" + entry.path().lexically_relative(ui).generic_string());
  }
  std::set<std::string> embedded;
  for (const auto& doc : context->documents) embedded.insert(doc.path);
  EXPECT_EQ(embedded, in_folder);
  EXPECT_EQ(context->missing_documents, std::vector<std::string>{});
  // Two empty sets would also compare equal. Naming one known file proves that the folder was
  // really read.
  EXPECT_TRUE(in_folder.contains("/notebook/page.js"));
  for (const auto& doc : context->documents) {
    auto text = fw::decompress_document(doc);
    ASSERT_TRUE(text) << doc.path;
    // The leading slash has to go: joining ui with an absolute path would discard ui and look from
    // the root of the file system. Binary mode keeps line ends untouched for the exact comparison.
    std::ifstream file(ui / doc.path.substr(1), std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(*text, source) << doc.path;
  }
}

// The two functions match differently. The mode needs the exact switch in the exact case and skips
// the first argument, the program name. The console check is looser: it accepts "--self-testing"
// and "--self-test=1", and looks at the first argument too, as the last case shows.
TEST(SelfTestModeTest, ReadsTheSwitches) {
  struct Case {
    std::vector<std::string> args;
    SelfTestMode mode;
    bool console;
  };
  // With both switches given, LaunchDraft wins in either order.
  const Case cases[] = {
      {{"tarnixleaf"}, SelfTestMode::Normal, false},
      {{"tarnixleaf", "--self-test"}, SelfTestMode::SelfTest, true},
      {{"tarnixleaf", "--self-test-launch-draft"}, SelfTestMode::LaunchDraft, true},
      {{"tarnixleaf", "--self-test-launch-draft", "--self-test"}, SelfTestMode::LaunchDraft, true},
      {{"tarnixleaf", "--self-test", "--self-test-launch-draft"}, SelfTestMode::LaunchDraft, true},
      {{"tarnixleaf", "--self-testing"}, SelfTestMode::Normal, true},
      {{"tarnixleaf", "--SELF-TEST"}, SelfTestMode::Normal, false},
      {{"tarnixleaf", "--self-test=1"}, SelfTestMode::Normal, true},
      {{"--self-test"}, SelfTestMode::Normal, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_self_test_mode(c.args), c.mode) << c.args.back();
    EXPECT_EQ(wants_console(c.args), c.console) << c.args.back();
  }
}

TEST(NavigationTest, OnlyTheAppOriginPasses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"tarnixleaf://localhost/index.html", true},
      {"TARNIXLEAF://LocalHost/settings.html?x#y", true},
      {"tarnixleaf://localhost:8080/index.html", true},
      {"tarnixleaf://evil/index.html", false},
      {"tarnixleaf://localhost@evil/index.html", false},
      {"https://tarnixleaf.localhost/sensitive.html", false},
      {"http://tarnix-media.localhost/abc", false},
      {"tarnix-media://localhost/abc", false},
      {"https://example.org/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow_app_origin_navigation(c.url), c.allowed) << c.url;
}
