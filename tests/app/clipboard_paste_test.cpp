// Pasting from the real GTK clipboard into a note being edited, with a real
// Ctrl+V: copied rich text comes in as its plain text; a file copied as its
// address (text/uri-list, whose data the web view withholds from the page) is
// never pasted as the path: a picture file says it could not be read, and a
// video is read natively; a copied picture (no file) goes in as a PNG image.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/clipboard/gtk_clipboard.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

// Offers these targets with these bytes on the CLIPBOARD selection.
void offer(std::vector<std::pair<std::string, std::string>> targets) {
  static std::vector<std::pair<std::string, std::string>> offered;
  offered = std::move(targets);
  std::vector<GtkTargetEntry> entries;
  for (guint i = 0; i < offered.size(); ++i)
    entries.push_back(GtkTargetEntry{const_cast<gchar*>(offered[i].first.c_str()), 0, i});
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), entries.data(), static_cast<guint>(entries.size()),
      +[](GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
        const auto& bytes = offered.at(info).second;
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(bytes.data()),
                               static_cast<gint>(bytes.size()));
      },
      +[](GtkClipboard*, gpointer) {}, nullptr);
}

// A small picture written as a PNG file.
GdkPixbuf* small_picture() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 24, 16);
  gdk_pixbuf_fill(pixbuf, 0x3a9a61ff);
  return pixbuf;
}

constexpr const char* kReport =
    "window.__TARNIX__.invoke('apptest_state', {"
    " editing: document.querySelector('article')?.contentEditable === 'true',"
    " body: document.querySelector('article')?.innerHTML ?? '',"
    " text: document.querySelector('article')?.textContent ?? '',"
    " images: document.querySelectorAll('article img').length,"
    " status: document.querySelector('[data-status]')?.textContent ?? '' });";

TEST(AppClipboardPasteTest, RichTextAndCopiedFiles) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  tarnix::testing::TempDir temp;
  const auto picture_path = temp.path() / "copied picture.png";
  {
    GdkPixbuf* pixbuf = small_picture();
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, picture_path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  const auto video_path = std::filesystem::path(TARNIX_SOURCE_DIR) / "tests/app/fixtures/clip.webm";
  auto uri_of = [](const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text(uri);
    g_free(uri);
    return text;
  };

  int step = 0;
  json::Value page;
  auto text = [&](const char* key) {
    return page.find(key) ? std::string(page.find(key)->as_string().value_or("")) : std::string();
  };
  auto number = [&](const char* key) { return page.find(key) ? page.find(key)->as_i64().value_or(0) : 0; };
  std::string after_rich, after_picture_file, after_video_file, after_picture;
  std::int64_t images_after_picture = 0;
  std::string picture_file_status;
  std::int64_t images_before = 0, images_after_file = 0;
  int stage_calls = 0, stage_calls_before_video = 0;

  ProgramRun program;
  program.clipboard = platform::create_gtk_clipboard();
  program.intercept = [&](fw::Invocation& call) {
    if (call.name == "media_stage_clipboard") ++stage_calls;
    return false;
  };
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    step = 1;
    std::weak_ptr<fw::App> weak = app;
    auto paste = [&] {
      page = json::Value();
      press_key("Tarnixleaf", GDK_KEY_v, GDK_CONTROL_MASK);
    };
    repeat_until([&, weak, paste] {
      auto live = weak.lock();
      if (!live) return true;
      (void)live->eval("main", kReport);
      switch (step) {
        case 1:  // open the focused note and edit it, caret at the end
          press_key("Tarnixleaf", GDK_KEY_Return);
          press_key("Tarnixleaf", GDK_KEY_e);
          step = 2;
          return false;
        case 2:
          if (!page.find("editing") || !page.find("editing")->as_bool().value_or(false)) return false;
          (void)live->eval("main", kCaretToBodyEnd);
          offer({{"text/html", "<b>Pasted bold</b><img src=x onerror=\"document.title='hit'\">"},
                 {"text/plain;charset=utf-8", "Pasted bold"},
                 {"UTF8_STRING", "Pasted bold"}});
          paste();
          step = 3;
          return false;
        case 3:
          // Pasted, and saved: the status line is free for the next paste.
          if (text("text").find("Pasted bold") == std::string::npos || text("status") != "Saved locally")
            return false;
          after_rich = text("body");
          images_before = number("images");
          offer({{"text/uri-list", uri_of(picture_path) + "\r\n"}});
          paste();
          step = 5;
          return false;
        case 5:
          // The paste's own outcome: the picture in, or the status saying it could not be read.
          if (number("images") <= images_before && text("status") != "Could not read the attachment.")
            return false;
          images_after_file = number("images");
          picture_file_status = text("status");
          after_picture_file = text("body");
          {
            // A picture itself, as a screenshot tool leaves it.
            GdkPixbuf* pixbuf = small_picture();
            gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
            g_object_unref(pixbuf);
          }
          paste();
          step = 51;
          return false;
        case 51:
          if (number("images") <= images_after_file) return false;
          images_after_picture = number("images");
          after_picture = text("body");
          offer({{"text/uri-list", uri_of(video_path) + "\r\n"}});
          stage_calls_before_video = stage_calls;
          paste();
          step = 6;
          return false;
        case 6:
          // The video paste asks the native side for the copied file.
          if (stage_calls == stage_calls_before_video) return false;
          after_video_file = text("body");
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.clipboard-paste"), 0) << "stopped at step " << step;
  // Rich text: its plain text only, no element of the copied markup.
  EXPECT_NE(after_rich.find("Pasted bold"), std::string::npos);
  EXPECT_EQ(after_rich.find("<b>Pasted"), std::string::npos) << after_rich;
  EXPECT_EQ(after_rich.find("onerror"), std::string::npos) << after_rich;
  // A copied picture file: in as an image when the page was given the file,
  // else the status says so; never its path.
  EXPECT_TRUE(images_after_file == images_before + 1 ||
              picture_file_status == "Could not read the attachment.")
      << picture_file_status;
  for (const auto* body : {&after_picture_file, &after_video_file}) {
    EXPECT_EQ(body->find("file://"), std::string::npos) << *body;
    EXPECT_EQ(body->find(temp.path().string()), std::string::npos) << *body;
    EXPECT_EQ(body->find("clip.webm"), std::string::npos) << *body;
  }
  // A copied picture goes in as a pasted PNG image.
  EXPECT_EQ(images_after_picture, images_after_file + 1) << after_picture;
  EXPECT_NE(after_picture.find("<img src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos)
      << after_picture;
  EXPECT_NE(after_picture.find("alt=\"image.png\""), std::string::npos) << after_picture;
  // Both copied files and the picture were read natively (only the video is staged).
  EXPECT_EQ(stage_calls, 3);
}

}  // namespace
