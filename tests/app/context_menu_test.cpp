// The web view's context menu: right clicks in a real window on a linked image
// and on editable text, and the filter over a menu holding every stock item.
#include <gdk/gdk.h>
#include <gdk/gdktestutils.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/gtk/context_menu.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using tarnix::framework::gtk::keep_editing_items;
using namespace tarnix::apptest;

namespace {

using Actions = std::vector<WebKitContextMenuAction>;

// What a right click's menu offers, as WebKit built it before the framework trimmed it.
const Actions kDropped = {
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
};

// Order counts here: the filter test hands this list in after kDropped and expects exactly this
// list back, element for element, so an action moved to the other list changes what both tests
// demand.
const Actions kKept = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
    WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU,
    WEBKIT_CONTEXT_MENU_ACTION_BOLD,
    WEBKIT_CONTEXT_MENU_ACTION_ITALIC,
    WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE,
    WEBKIT_CONTEXT_MENU_ACTION_OUTLINE,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS,
    WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP,
    WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN,
    WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY,
    WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE,
    WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
};

// Walks the menu's own list in display order. WebKit reports a separator as NO_ACTION, so
// separators show up in the result too, and comparing two results also compares where the
// separators stand. The list belongs to the menu and is not freed here.
Actions actions_of(WebKitContextMenu* menu) {
  Actions out;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    out.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(i->data)));
  }
  return out;
}

// True as soon as the two lists share one action. With a single wanted action it asks whether the
// menu holds it; with kDropped, a false result means that none of the dropped actions is left. An
// empty menu gives false as well, so the checks against kDropped are paired with checks for an
// item that has to remain.
bool has_any(const Actions& actions, const Actions& wanted) {
  return std::ranges::any_of(actions, [&](auto a) { return std::ranges::find(wanted, a) != wanted.end(); });
}

// A right click at a point of the view, sent as the X server would deliver it.
void right_click(GtkWidget* view, int x, int y) {
  // The ASSERT macros return from the function they stand in, which is why this helper returns
  // void. A failed step ends the click and marks the test as failed, but the caller carries on.
  GtkWidget* window = gtk_widget_get_toplevel(view);
  int wx = 0;
  int wy = 0;
  // The event goes to the toplevel's GdkWindow, so the point must be in its coordinates. If the
  // view starts 30 pixels below the window's top, (10, 20) in the view becomes (10, 50).
  ASSERT_TRUE(gtk_widget_translate_coordinates(view, window, x, y, &wx, &wy));
  GdkWindow* target = gtk_widget_get_window(window);
  ASSERT_TRUE(gdk_test_simulate_button(target, wx, wy, 3, GdkModifierType(0), GDK_BUTTON_PRESS));
  // X reports the button state from just before an event: the press of button 3 carries no button
  // mask, while the release carries the mask of the button still held.
  ASSERT_TRUE(gdk_test_simulate_button(target, wx, wy, 3, GDK_BUTTON3_MASK, GDK_BUTTON_RELEASE));
}

TEST(AppContextMenuTest, FilterDropsNavigationOpenAndDownloadItemsAndLoneSeparators) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  read_simulated_input();
  // No app runs in this test, so GTK has to be started by hand before any menu item is made.
  // gtk_init_check returns false where gtk_init would end the process.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  struct Case {
    const char* name;
    Actions given;  // NO_ACTION stands for a separator
    Actions left;
    // The expected return value of keep_editing_items: false for the case where nothing is left to
    // show, true for those with at least one item left.
    bool shown;
  };
  const auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  // All dropped actions come first, then all kept ones, with no separator between them. The filter
  // therefore has to return kKept in its own order and add no separator.
  Actions everything = kDropped;
  everything.insert(everything.end(), kKept.begin(), kKept.end());
  // In the last case, taking out RELOAD and STOP leaves sep, sep, CUT, sep, sep, PASTE, sep. The
  // separators at both ends have to go and the middle pair has to become one, which gives CUT,
  // sep, PASTE.
  const std::vector<Case> cases = {
      {"every stock item", everything, kKept, true},
      {"page background",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {},
       false},
      {"link and image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        sep, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, sep,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
       true},
      {"separators at the ends and doubled",
       {sep, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, sep, WEBKIT_CONTEXT_MENU_ACTION_CUT, sep,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, sep, WEBKIT_CONTEXT_MENU_ACTION_PASTE, sep},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, sep, WEBKIT_CONTEXT_MENU_ACTION_PASTE},
       true},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : c.given) {
      // NO_ACTION is only this table's mark for a separator, so it is turned into a real separator
      // item rather than passed on as a stock action. The menu takes over the floating reference
      // of each item, and the single unref after the checks releases them all.
      webkit_context_menu_append(menu, action == sep
                                           ? webkit_context_menu_item_new_separator()
                                           : webkit_context_menu_item_new_from_stock_action(action));
    }
    // The filter changes the menu in place, so it has to run before actions_of reads what is left.
    EXPECT_EQ(keep_editing_items(menu), c.shown) << c.name;
    EXPECT_EQ(actions_of(menu), c.left) << c.name;
    g_object_unref(menu);
  }
}

// What one right click made: the menu WebKit built and what was left of it.
struct Click {
  // Filled in two stages of one signal emission: the emission hook adds the entry with this list,
  // and the handler connected later fills in the other. If that handler never runs, left stays
  // empty.
  Actions built;
  Actions left;
};

// Shared through a raw pointer by the emission hook, the signal handler and the retry timer, so it
// is a local of the test that outlives run_app.
struct ClickState {
  std::vector<Click> clicks;
  GtkWidget* view = nullptr;
  int text_x = 0;
  int text_y = 0;
  int link_x = 0;
  int link_y = 0;
  int link_retries = 0;
  fw::AppHandle app;
  // Zero means that the page never reported ready and no hook was installed, so there is nothing
  // to remove after the run.
  gulong hook = 0;
};

TEST(AppContextMenuTest, RightClicksOfferNoNavigationOrDownload) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  read_simulated_input();
  ClickState state;

  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name != "ready") return false;
    // The page gets its answer before any click is sent, so its call does not stay open while the
    // menus are handled.
    call.responder.json("null");
    auto args = parse(call.args);
    // The page sends its two points as objects with x and y. Layout positions can be fractional,
    // so they are read as double and the cast drops the fraction: 120.7 becomes 120.
    auto coordinate = [&](const char* point, const char* axis) {
      return static_cast<int>(args.at(point).at(axis).to_number<double>());
    };
    state.app = call.app;
    state.text_x = coordinate("text", "x");
    state.text_y = coordinate("text", "y");
    state.view = find_web_view(find_window("test main"));
    // Emission hooks run before any handler: they see the menu WebKit built.
    state.hook = g_signal_add_emission_hook(
        g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0,
        +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
          auto* s = static_cast<ClickState*>(data);
          // Value 0 of a signal emission is the object that emits it, here the view; value 1 is
          // the first argument, the menu. The actions are copied out at once, because the same
          // menu object is trimmed later in this emission.
          s->clicks.push_back(Click{actions_of(WEBKIT_CONTEXT_MENU(g_value_get_object(&values[1]))), {}});
          // TRUE keeps the hook installed, which the second click needs.
          return TRUE;
        },
        &state, nullptr);
    // Connected after the framework's handler: records what it left and shows
    // nothing (a shown menu would hold the pointer).
    g_signal_connect(state.view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer data) -> gboolean {
                       auto* s = static_cast<ClickState*>(data);
                       // The hook added this click's entry earlier in the same emission, so the
                       // last entry is the one that belongs to this menu.
                       if (!s->clicks.empty()) s->clicks.back().left = actions_of(menu);
                       // The entry count drives the sequence. After the link's menu it is 1, and
                       // the click on the editable text is sent; after that one's menu it is 2,
                       // and the app exits.
                       if (s->clicks.size() == 1) {
                         right_click(s->view, s->text_x, s->text_y);
                       } else {
                         s->app->exit(0);
                       }
                       return TRUE;
                     }),
                     &state);
    // Kept in the state rather than in locals, because the retry timer needs the point long after
    // this command has returned.
    state.link_x = coordinate("link", "x");
    state.link_y = coordinate("link", "y");
    right_click(state.view, state.link_x, state.link_y);
    // On a loaded machine the first click can reach the view before it takes
    // input: click again every three seconds until WebKit builds a menu.
    g_timeout_add(3000, +[](gpointer data) -> gboolean {
      auto* s = static_cast<ClickState*>(data);
      // The timer ends once any menu has been built. Otherwise it clicks again on ticks 1 to 15,
      // that is from 3 to 45 seconds, and gives up on tick 16.
      if (!s->clicks.empty() || ++s->link_retries > 15) return G_SOURCE_REMOVE;
      right_click(s->view, s->link_x, s->link_y);
      return G_SOURCE_CONTINUE;
    }, &state);
    return true;
  };
  builder.setup = [&](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    return app->create_window(test_window("main", "context.html"));
  };
  int status = run_app(std::move(builder), test_context("org.tarnix.apptest.contextmenu"));
  // The state holds a shared handle on the app, which would otherwise keep it alive until the end
  // of the test.
  state.app.reset();
  // An emission hook belongs to the signal of the whole class, not to one view. Left in place, it
  // would outlive this test and write through a pointer to a state that is gone.
  if (state.hook)
    g_signal_remove_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), state.hook);
  ASSERT_EQ(status, 0) << "the right clicks made " << state.clicks.size() << " menus";
  // The checks below index both entries, so the count has to be settled first. A third entry would
  // mean that an extra click had made a menu.
  ASSERT_EQ(state.clicks.size(), 2u);

  const auto& link = state.clicks[0];
  // This gives the next check its meaning: the download item was in WebKit's menu, so its absence
  // afterwards is the framework's doing.
  EXPECT_TRUE(has_any(link.built, {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK}))
      << "WebKit's own menu for a linked image offers a download";
  EXPECT_FALSE(has_any(link.left, kDropped));
  EXPECT_TRUE(has_any(link.left, {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}));
  EXPECT_TRUE(has_any(link.left, {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}));

  const auto& text = state.clicks[1];
  EXPECT_FALSE(has_any(text.left, kDropped));
  EXPECT_TRUE(has_any(text.left, {WEBKIT_CONTEXT_MENU_ACTION_PASTE}));
  // Compares order and separators too, not just which actions are present.
  EXPECT_EQ(text.left, text.built) << "editable text keeps WebKit's whole menu";
}

}  // namespace
