// A file dragged from another X client onto the note being edited, with the
// real pointer (XTest) and the X drag-and-drop protocol: the program is told
// the dropped path at the drop position in logical pixels, and the picture
// goes into the note (the web view gives the page the drop without the file's
// contents; the page takes them from the native side).
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/app/x11_pointer.hpp"
#include "tests/support/temp_dir.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

constexpr int kSourceX = 1000, kSourceY = 100;  // right of the 960-wide main window

constexpr const char* kReport =
    "window.__TARNIX__.invoke('apptest_state', {"
    " editing: document.querySelector('article')?.contentEditable === 'true',"
    " body: document.querySelector('article')?.innerHTML ?? '' });";

// The root position of a point of the main window's web view.
std::pair<int, int> view_point_on_screen(double fx, double fy, int* view_x, int* view_y) {
  GtkWidget* view = find_web_view(find_window("Tarnixleaf"));
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  *view_x = static_cast<int>(a.width * fx);
  *view_y = static_cast<int>(a.height * fy);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &origin_x, &origin_y);
  int wx = 0, wy = 0;
  gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), *view_x, *view_y, &wx, &wy);
  GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(view));
  gdk_window_get_origin(top, &origin_x, &origin_y);
  return {origin_x + wx, origin_y + wy};
}

TEST(AppDropTest, AFileDraggedFromAnotherClientReachesTheProgram) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  X11Pointer pointer;
  if (!pointer.ok()) GTEST_SKIP() << "no XTest on this display";
  tarnix::testing::TempDir temp;
  const auto dropped = temp.path() / "dropped picture.png";
  {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 24, 16);
    gdk_pixbuf_fill(pixbuf, 0x3a9a61ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, dropped.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  const auto ready = temp.path() / "source-ready";
  const std::string x = std::to_string(kSourceX), y = std::to_string(kSourceY);
  const char* argv[] = {DRAG_SOURCE_BINARY, x.c_str(), y.c_str(), ready.c_str(), dropped.c_str(), nullptr};
  GPid source = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                            &source, nullptr));

  int step = 0, tick = 0;
  json::Value page;
  std::vector<fw::WindowEvent> drops;
  std::vector<int> drop_steps;  // the step each drop arrived in
  int expect_x = 0, expect_y = 0;
  std::string body;
  auto text = [&](const char* key) {
    return page.find(key) ? std::string(page.find(key)->as_string().value_or("")) : std::string();
  };

  ProgramRun program;
  program.on_window_event = [&](const fw::WindowEvent& event) {
    if (event.kind != fw::WindowEvent::Kind::DragDrop) return;
    drops.push_back(event);
    drop_steps.push_back(step);
  };
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    step = 1;
    std::weak_ptr<fw::App> weak = app;
    repeat_until(
        [&, weak] {
          auto live = weak.lock();
          if (!live) return true;
          (void)live->eval("main", kReport);
          const int sx = kSourceX + 60, sy = kSourceY + 60;
          ++tick;
          switch (step) {
            case 1:  // edit the focused note; the source is shown
              press_key("Tarnixleaf", GDK_KEY_Return);
              press_key("Tarnixleaf", GDK_KEY_e);
              step = 2;
              return false;
            case 2:
              if (!std::filesystem::exists(ready) || !page.find("editing") ||
                  !page.find("editing")->as_bool().value_or(false))
                return false;
              pointer.move_to(sx, sy);
              tick = 0;
              step = 3;
              return false;
            case 3:  // press on the source and pull past the drag threshold
              if (tick == 1) pointer.button(1, true);
              if (tick >= 2 && tick <= 4) pointer.move_to(sx - 10 * (tick - 1), sy + 5 * (tick - 1));
              if (tick < 5) return false;
              tick = 0;
              step = 4;
              return false;
            case 4: {  // travel to the note body in steps, then let go
              auto [tx, ty] = view_point_on_screen(0.7, 0.5, &expect_x, &expect_y);
              const int steps = 8;
              if (tick <= steps) {
                pointer.move_to(sx + (tx - sx) * tick / steps, sy + (ty - sy) * tick / steps);
                return false;
              }
              if (tick == steps + 2) pointer.move_to(tx + 1, ty);
              if (tick < steps + 4) return false;
              pointer.move_to(tx, ty);
              pointer.button(1, false);
              tick = 0;
              step = 5;
              return false;
            }
            case 5:  // the drop's own outcome: it reached the program and the picture is in
              if (drops.empty() || text("body").find("<img") == std::string::npos) return false;
              body = text("body");
              live->exit(0);
              return true;
            default:
              return false;
          }
        },
        100);
  };
  const int status = program.run("org.tarnix.apptest.drop");
  kill(source, SIGTERM);
  g_spawn_close_pid(source);
  ASSERT_EQ(status, 0) << "stopped at step " << step;
  ASSERT_EQ(drops.size(), 1u) << "no drop reached the program";
  EXPECT_EQ(drop_steps, std::vector<int>{5}) << "reported before the button was let go";
  EXPECT_EQ(drops[0].label, "main");
  EXPECT_EQ(drops[0].paths, std::vector<std::string>{dropped.string()});
  // Logical pixels of the view, where the pointer let go.
  EXPECT_LE(std::abs(drops[0].x - expect_x), 2.0) << drops[0].x << " vs " << expect_x;
  EXPECT_LE(std::abs(drops[0].y - expect_y), 2.0) << drops[0].y << " vs " << expect_y;
  // The picture went in once, as an inline image named after the file.
  EXPECT_NE(body.find("<img src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos) << body;
  EXPECT_NE(body.find("alt=\"dropped picture.png\""), std::string::npos) << body;
  EXPECT_EQ(body.find("<img", body.find("<img") + 1), std::string::npos) << body;
}

}  // namespace
