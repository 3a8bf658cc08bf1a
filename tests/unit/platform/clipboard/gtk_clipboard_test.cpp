// The GTK clipboard under the test session's X display. A thread of the test
// plays the GTK main thread; the service is used from the test's own thread,
// as the application's workers use it.
#include "platform/clipboard/gtk_clipboard.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "platform/clipboard/clearing_clipboard.hpp"
#include "platform/clipboard/gtk_thread.hpp"
#include "tests/unit/platform/clipboard/test_clock.hpp"

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;

// Runs GTK's default main loop on its own thread until destruction. loop_ is written there before
// the promise is fulfilled and read by the owner only after start() has returned, so the future
// orders the accesses without a lock.
class GtkThread {
 public:
  // Starts GTK on its own thread; false when there is no display.
  bool start() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      if (!gtk_init_check(nullptr, nullptr)) {
        ready.set_value(false);
        return;
      }
      GMainContext* context = g_main_context_default();
      // Only one thread can own a context at a time. Taking it before ready is set means this
      // thread already owns it when start() returns.
      g_main_context_acquire(context);
      loop_ = g_main_loop_new(context, FALSE);
      ready.set_value(true);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_main_context_release(context);
    });
    return started.get();
  }

  ~GtkThread() {
    // If start() was never called there is nothing to join. If GTK could not start, loop_ is null
    // and the thread has no loop to quit, so only the join is left.
    if (!thread_.joinable()) return;
    // The quit is posted rather than made from here, because one that came ahead of
    // g_main_loop_run() would be lost: the run marks the loop as running again.
    if (loop_ != nullptr) post_to_gtk_thread([loop = loop_] { g_main_loop_quit(loop); });
    thread_.join();
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
};

// Shared by the whole suite, because GTK is initialised once per process and then used from that
// same thread. Null means there is no display.
GtkThread* gtk_thread = nullptr;

class GtkClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    gtk_thread = new GtkThread();
    if (!gtk_thread->start()) {
      delete gtk_thread;
      gtk_thread = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete gtk_thread;
    gtk_thread = nullptr;
  }
  void SetUp() override {
    // The skip returns from SetUp() and the test body is not run, so a null clipboard_ is not
    // dereferenced.
    if (gtk_thread == nullptr) GTEST_SKIP() << "no X display (run inside scripts/with-test-session)";
    clipboard_ = std::make_unique<ClearingClipboard>(create_gtk_clipboard_backend(), clock_);
  }

  // Another application's copy, made on the GTK thread.
  static void place_text(const std::string& text) {
    run_on_gtk_thread([&] {
      // A length of -1 makes GTK read up to the terminating zero.
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
      return true;
    });
  }

  std::optional<std::string> text() {
    auto current = clipboard_->read_clipboard_text();
    return current ? std::optional<std::string>(current->view()) : std::nullopt;
  }

  static std::vector<std::string> target_names() {
    return *run_on_gtk_thread([] {
      std::vector<std::string> names;
      GdkAtom* atoms = nullptr;
      gint count = 0;
      // The wait runs the main loop until the clipboard's owner answers, so it belongs on the GTK
      // thread. The names and the array are separate allocations, each freed on its own.
      if (gtk_clipboard_wait_for_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &atoms, &count)) {
        for (gint i = 0; i < count; ++i) {
          gchar* name = gdk_atom_name(atoms[i]);
          names.emplace_back(name);
          g_free(name);
        }
        g_free(atoms);
      }
      return names;
    });
  }

  static std::optional<std::string> contents_of(const char* target) {
    // The dereference removes only the wrapper of run_on_gtk_thread(); the lambda's own optional
    // stays, and is empty when the target yields nothing.
    return *run_on_gtk_thread([target]() -> std::optional<std::string> {
      GtkSelectionData* data = gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                               gdk_atom_intern(target, FALSE));
      if (data == nullptr) return std::nullopt;
      const auto* raw = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
      // GTK reports failed data as a negative length, which would turn into a huge size if it were
      // not raised to 0.
      std::string bytes(raw, std::max(0, gtk_selection_data_get_length(data)));
      gtk_selection_data_free(data);
      return bytes;
    });
  }

  std::shared_ptr<test::SettlingClock> clock_ = std::make_shared<test::SettlingClock>();
  std::unique_ptr<ClearingClipboard> clipboard_;
};

TEST_F(GtkClipboardTest, ReadsTextPlacedByAnotherApplication) {
  place_text("plain text \xC3\xA9");
  EXPECT_EQ(text(), "plain text \xC3\xA9");
}

TEST_F(GtkClipboardTest, SensitiveCopyCarriesThePasswordManagerHintAndIsClearedAtItsDeadline) {
  ASSERT_TRUE(clipboard_->copy_sensitive_text("tiger lamp orbit", 60s));
  EXPECT_EQ(text(), "tiger lamp orbit");
  const auto targets = target_names();
  // The hint has to be offered beside the normal text format, so that clipboard managers can see
  // it while pasting still works.
  EXPECT_NE(std::find(targets.begin(), targets.end(), kPasswordManagerHintTarget), targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), "UTF8_STRING"), targets.end());
  EXPECT_EQ(contents_of(kPasswordManagerHintTarget), "secret");

  ASSERT_TRUE(clock_->advance(59s));
  EXPECT_EQ(text(), "tiger lamp orbit");
  ASSERT_TRUE(clock_->advance(1s));
  EXPECT_FALSE(text());
}

TEST_F(GtkClipboardTest, AnotherApplicationsCopyIsNotClearedAtTheDeadline) {
  ASSERT_TRUE(clipboard_->copy_sensitive_text("secret words", 60s));
  place_text("copied afterwards");
  // Reaches the deadline exactly; by then the selection has another owner, so the clear must be
  // skipped.
  ASSERT_TRUE(clock_->advance(60s));
  EXPECT_EQ(text(), "copied afterwards");
}

TEST_F(GtkClipboardTest, ClearNowRemovesTheSensitiveCopy) {
  ASSERT_TRUE(clipboard_->copy_sensitive_text("secret words", 60s));
  clipboard_->clear_clipboard_now();
  EXPECT_FALSE(text());
}

TEST_F(GtkClipboardTest, ReadsImagesAsPngAndFilesFromUriLists) {
  run_on_gtk_thread([] {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 3);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
    // GTK holds its own reference to the pixbuf, so the local one is dropped.
    g_object_unref(pixbuf);
    return true;
  });
  auto image = clipboard_->read_clipboard_image();
  ASSERT_TRUE(image);
  const std::vector<std::uint8_t> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GE(image->bytes.size(), png_signature.size());
  // Only the eight signature bytes are compared, since the rest depends on the PNG encoder.
  EXPECT_TRUE(std::equal(png_signature.begin(), png_signature.end(), image->bytes.begin()));
  EXPECT_TRUE(clipboard_->read_clipboard_files().empty());

  run_on_gtk_thread([] {
    static const GtkTargetEntry uri_list[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), uri_list, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
          // Runs when a reader asks for the list. Three URIs must give two paths: %20 is decoded
          // to a space, and the https entry is dropped because it names no local file.
          gchar* uris[] = {const_cast<gchar*>("file:///tmp/a%20b.txt"),
                           const_cast<gchar*>("https://example.invalid/not-a-file"),
                           const_cast<gchar*>("file:///tmp/c"), nullptr};
          gtk_selection_data_set_uris(data, uris);
        },
        [](GtkClipboard*, gpointer) {}, nullptr);
    return true;
  });
  EXPECT_EQ(clipboard_->read_clipboard_files(),
            (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c"}));
  // The new owner offers text/uri-list alone, so the earlier image is gone.
  EXPECT_FALSE(clipboard_->read_clipboard_image());
}

}  // namespace
}  // namespace tarnix::platform
