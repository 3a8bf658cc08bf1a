/*
 * Fills a framework context with the program's identity, policy and pages, then records which
 * windows may call which framework commands. The permissions start as tables of plugin and command
 * names; grant() turns each entry into a key and adds the window labels to the set kept under it.
 * Since labels are only added, the grant calls could run in any order, and a command absent from
 * the tables gets no entry here.
 */
#include "desktop/app/app_context.hpp"

#include <initializer_list>
#include <set>
#include <string>

#include "desktop/app/embedded_documents.hpp"

namespace tarnix::desktop {

namespace {

using Labels = std::set<std::string>;

// The framework's own commands, per plugin, that the default permission sets grant.
struct PluginGrant {
  const char* plugin;
  // Only a view of its list: the tables below stand at namespace scope, so the arrays behind it
  // last as long as the program. In a table local to a function they would go with it.
  std::initializer_list<const char*> commands;
};

const PluginGrant kCoreDefaults[] = {
    {"app",
     {"bundle_type", "identifier", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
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
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                "scale_factor",       "scene_identifier",   "theme",           "title"}},
};
// Grants go by whole table, so these commands stand apart from the core table: moved there, they
// would also reach the "sensitive" window.
const PluginGrant kDialogDefaults[] = {{"dialog", {"message", "open", "save"}}};
const PluginGrant kOpenerDefaults[] = {{"opener", {"open_url", "reveal_item_in_dir"}}};

template <std::size_t N>
void grant(framework::AppContext& context, const PluginGrant (&grants)[N], const Labels& labels) {
  for (const auto& g : grants) {
    for (const char* command : g.commands) {
      // Builds keys such as "plugin:dialog|open", whose set ends up with "main" and "settings",
      // while "plugin:opener|open_url" gets only "main". The first use of a key creates its empty
      // set.
      auto& allowed = context.allowed_commands[std::string("plugin:") + g.plugin + "|" + command];
      allowed.insert(labels.begin(), labels.end());
    }
  }
}

}  // namespace

std::shared_ptr<framework::AppContext> generate_app_context() {
  auto context = std::make_shared<framework::AppContext>();
  context->product_name = kProductName;
  context->version = kVersion;
  context->identifier = kIdentifier;
  context->package_name = kPackageName;
  context->asset_scheme = kAssetScheme;
  context->csp = kContentSecurityPolicy;
  context->documents = embedded_documents();
  context->missing_documents = missing_documents();
  // Window grants: "main" gets the core, dialog and opener defaults; "settings"
  // the core and dialog defaults; "sensitive" the core defaults only.
  grant(*context, kCoreDefaults, Labels{"main", "settings", "sensitive"});
  grant(*context, kDialogDefaults, Labels{"main", "settings"});
  grant(*context, kOpenerDefaults, Labels{"main"});
  // URL patterns for the opener commands, which only "main" is granted; other schemes, such as
  // "file:", have no pattern here.
  context->opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return context;
}

}  // namespace tarnix::desktop
