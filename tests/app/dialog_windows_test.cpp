// The dialogs of the whole program with real key presses: a PIN typed into
// the main window's unlock dialog, Esc on it, Ctrl+C and the spot check in the
// "Save Your Recovery Phrase" window, and a revealed recovery key that ends
// when its window loses the focus.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.hpp"
#include "desktop/shell/shell_tasks.hpp"
#include "platform/clipboard/clearing_clipboard.hpp"
#include "platform/clipboard/gtk_clipboard.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/unit/platform/clipboard/test_clock.hpp"

namespace fw = tarnix::framework;
namespace asio = boost::asio;
using namespace tarnix;
using namespace tarnix::apptest;
using tarnix::desktop::DialogHost;

namespace {

// The twelve words are all different, so a word typed at the wrong position cannot match by
// chance. The steps below wait for the same count of 12 on the page.
const std::vector<std::string> kPhrase = {"abandon", "ability",  "able",   "about", "above",  "absent",
                                          "absorb",  "abstract", "absurd", "abuse", "access", "accident"};

std::vector<SecureString> phrase_words() {
  std::vector<SecureString> words;
  for (const auto& w : kPhrase) words.emplace_back(w);
  return words;
}

// One space between words and none at the ends, which is the exact text expected on the clipboard.
std::string joined_phrase() {
  std::string text;
  for (const auto& w : kPhrase) text += (text.empty() ? "" : " ") + w;
  return text;
}

// What the waiting native side got back, in order.
struct Answers {
  // Answers are added by detached coroutines and read by the polls on the window thread. Readers
  // get a copy, so the lock is never held while a step runs.
  std::mutex mutex;
  std::vector<std::string> list;
  void add(std::string answer) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(answer));
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return list;
  }
};

// The shared pointers are taken by value, so the host and the answers stay alive for as long as
// this detached coroutine waits. The kind of response becomes text, for example
// "choice:pin_verified", so that one comparison checks both content and order.
asio::awaitable<void> ask_login(std::shared_ptr<DialogHost> host, std::shared_ptr<Answers> answers) {
  auto response = co_await host->request_dialog(desktop::LoginDialog{});
  if (const auto* choice = std::get_if<desktop::DialogChoice>(&response))
    answers->add("choice:" + choice->action);
  else if (std::holds_alternative<desktop::DialogCancelled>(response))
    answers->add("cancelled");
  else
    answers->add("other");
}

asio::awaitable<void> save_recovery(std::shared_ptr<DialogHost> host, std::shared_ptr<Answers> answers) {
  const bool verified = co_await host->show_save_recovery(phrase_words(), "AB12-CD34");
  answers->add(verified ? "verified" : "not verified");
}

// The display has no result to give back. An empty answer list means that it is still running, and
// "ended" is added only after it is over.
asio::awaitable<void> reveal_recovery(std::shared_ptr<DialogHost> host, std::shared_ptr<Answers> answers) {
  co_await host->show_reveal_recovery(phrase_words(), std::nullopt, "AB12-CD34");
  answers->add("ended");
}

// GTK runs the main loop while it waits for the clipboard's owner, so timers and events can fire
// inside this call. No text gives nullopt; otherwise the returned string is the caller's to free.
std::optional<std::string> clipboard_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

bool clipboard_has_hint() {
  return gtk_clipboard_wait_is_target_available(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      gdk_atom_intern_static_string(platform::kPasswordManagerHintTarget));
}

// Evaluating this gives no result directly: the page answers with a command that reaches
// on_test_command later. A poll therefore acts on the report of an earlier one.
constexpr const char* kReportFocus =
    "window.__TARNIX__.invoke('apptest_focus', { id: document.activeElement?.id ?? '',"
    " dialog: document.querySelector('dialog[data-app-dialog]')?.open === true });";

// A poll on the window thread walks through numbered steps: type the PIN into the first dialog,
// open a second one, take its pictures, press Esc and wait for its answer. Step 0 matches no case,
// so the poll idles until a snapshot callback sets the next step.
TEST(AppDialogWindowsTest, PinTypedWithRealKeysThenEscCancelsOnce) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  auto answers = std::make_shared<Answers>();
  std::vector<std::string> pins;
  int replies = 0;
  int step = 0;
  std::string focused;
  bool shot_wide = false, shot_narrow = false;

  ProgramRun program;
  // The PIN check of the vault flows answers "verified" here.
  program.intercept = [&](fw::Invocation& call) {
    // Only counted here. The call still goes on to the program, since the next line returns false
    // for it.
    if (call.name == "dialog_reply") ++replies;
    if (call.name != "dialog_login_pin") return false;
    if (auto args = json::parse_value(call.args))
      if (const auto* pin = args->find("pin")) pins.emplace_back(pin->as_string().value_or(""));
    call.responder.json("null");
    return true;
  };
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    focused = std::string(args.find("id")->as_string().value_or(""));
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    desktop::spawn_detached(*program.controller, ask_login(program.host, answers));
    step = 1;
    int settle = 0;
    // The repeating callback holds only a weak reference, so it does not keep the app alive and
    // stops by itself once the app is gone.
    std::weak_ptr<fw::App> weak = app;
    repeat_until([&, weak, settle]() mutable {
      auto live = weak.lock();
      if (!live) return true;
      (void)live->eval("main", kReportFocus);
      const auto got = answers->copy();
      switch (step) {
        case 1:  // the PIN field has the focus: type, then Enter
          // Real keys go to whatever has the focus, so typing before the field reports it would
          // send the PIN elsewhere.
          if (focused != "login-pin-input") return false;
          type_text("Tarnixleaf", "2468");
          press_key("Tarnixleaf", GDK_KEY_Return);
          // The second dialog's field has the same id. Without this, the report about the first
          // dialog could let step 3 go ahead too early.
          focused.clear();
          step = 2;
          return false;
        case 2:
          if (got.size() < 1) return false;
          desktop::spawn_detached(*program.controller, ask_login(program.host, answers));
          step = 3;
          return false;
        case 3:
          if (focused != "login-pin-input") return false;
          step = 0;  // wait for the snapshots
          save_snapshots_at_both_sizes(live, "unlock-dialog", [&](bool wide, bool narrow) {
            shot_wide = wide;
            shot_narrow = narrow;
            // Esc closes the dialog, so it is sent only after both pictures have been taken.
            press_key("Tarnixleaf", GDK_KEY_Escape);
            step = 5;
          });
          return false;
        case 5:
          // A little longer, so a second answer would show.
          if (got.size() < 2 || ++settle < 5) return false;
          // The settle count grows only after the second answer is in: four polls wait and the
          // fifth gets here.
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.dialog-pin"), 0) << "stopped at step " << step;
  EXPECT_EQ(pins, std::vector<std::string>{"2468"});
  EXPECT_EQ(answers->copy(), (std::vector<std::string>{"choice:pin_verified", "cancelled"}));
  // One reply for the PIN and one for Esc. A third would mean that a single key press had answered
  // twice.
  EXPECT_EQ(replies, 2);
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
}

constexpr const char* kReportSensitive =
    "window.__TARNIX__.invoke('apptest_sensitive', {"
    " words: document.querySelectorAll('.word-text').length,"
    " status: document.getElementById('sensitive-status')?.textContent ?? '',"
    " focus: document.activeElement?.id ?? '',"
    " labels: [...document.querySelectorAll('label')].map((l) => l.textContent) });";

// Follows the phrase through its whole display: shown, copied with real keys, cleared from the
// clipboard when the deadline passes, then confirmed by typing two of its words. As in the PIN
// test, step 0 parks the poll while a snapshot is being written.
TEST(AppDialogWindowsTest, SaveRecoveryCopiesWithCtrlCClearsAtTheDeadlineAndPassesTheSpotCheck) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  auto answers = std::make_shared<Answers>();
  auto clock = std::make_shared<platform::test::SettlingClock>();
  constexpr std::string_view kTitle = "Save Your Recovery Phrase";
  int step = 0;
  json::Value page;
  std::optional<std::string> copied, after_deadline;
  bool hinted = false, shot_wide = false, shot_narrow = false;
  // Set by the advancing thread and polled by the window thread, hence atomic.
  std::atomic<bool> advanced{false};
  std::thread advancer;

  ProgramRun program;
  // The real GTK clipboard with a clock the test controls: the copy is genuine, but the 60 seconds
  // pass without waiting for them.
  program.clipboard =
      std::make_shared<platform::ClearingClipboard>(platform::create_gtk_clipboard_backend(), clock);
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    desktop::spawn_detached(*program.controller, save_recovery(program.host, answers));
    step = 1;
    int settle = 0;
    std::weak_ptr<fw::App> weak = app;
    repeat_until([&, weak, settle]() mutable {
      auto live = weak.lock();
      if (!live) return true;
      if (live->has_window("sensitive")) (void)live->eval("sensitive", kReportSensitive);
      // A missing key reads as 0, and as an empty string in the helper below, so the steps simply
      // keep waiting until the first report arrives.
      auto number = [&](const char* key) {
        return page.find(key) ? page.find(key)->as_i64().value_or(0) : 0;
      };
      auto text = [&](const char* key) {
        return page.find(key) ? std::string(page.find(key)->as_string().value_or("")) : std::string();
      };
      switch (step) {
        case 1:  // the words are shown: take the snapshots, then copy with a real Ctrl+C
          if (number("words") != 12) return false;
          step = 0;
          save_snapshot(live, "sensitive", "save-recovery-490x520.png", [&](bool written) {
            shot_wide = written;
            resize_window(kTitle, 420, 380);
            step = 2;
          });
          return false;
        case 2:
          // Gives the window time to take its new size: three polls pass and the fourth takes the
          // picture.
          if (++settle < 4) return false;
          step = 0;
          save_snapshot(live, "sensitive", "save-recovery-420x380.png", [&](bool written) {
            shot_narrow = written;
            focus_window(kTitle);
            press_key(kTitle, GDK_KEY_c, GDK_CONTROL_MASK);
            step = 3;
          });
          return false;
        case 3:
          // The page's status text is the sign that it has dealt with Ctrl+C; reading the
          // clipboard sooner could find the old content.
          if (text("status").empty()) return false;
          copied = clipboard_text();
          hinted = clipboard_has_hint();
          // The clear thread's GTK work needs this thread free.
          advancer = std::thread([&] {
            clock->advance(std::chrono::seconds(60));
            // Set only after advance has returned, so step 4 does not read the clipboard while the
            // clock is still being moved.
            advanced = true;
          });
          step = 4;
          return false;
        case 4:
          if (!advanced) return false;
          after_deadline = clipboard_text();
          // Continue (focused), then the two asked words typed by key.
          press_key(kTitle, GDK_KEY_Return);
          // Drops the last report from the phrase view, so step 5 has to wait for a new one that
          // holds the spot check's labels.
          page = json::Value();
          step = 5;
          return false;
        case 5: {
          if (text("focus") != "spot-word-1") return false;
          const auto* labels = page.find("labels")->if_array();
          // Turns the number after # in a label into an index. A label with #7 gives 7, then index
          // 6, and kPhrase[6] is "absorb". A number beyond the phrase makes at() throw rather than
          // read past the end.
          auto position = [&](std::size_t i) {
            auto label = std::string((*labels)[i].as_string().value_or("#1"));
            return std::stoi(label.substr(label.find('#') + 1)) - 1;
          };
          type_text(kTitle, kPhrase.at(position(0)));
          press_key(kTitle, GDK_KEY_Tab);
          // Spaces around the word still match.
          type_text(kTitle, " " + kPhrase.at(position(1)) + " ");
          press_key(kTitle, GDK_KEY_Return);
          step = 6;
          return false;
        }
        case 6:
          if (answers->copy().empty()) return false;
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  const int status = program.run("org.tarnix.apptest.dialog-save-recovery");
  // Joined before the assertion, which may return early; a thread still joinable at that point
  // would end the process when destroyed.
  if (advancer.joinable()) advancer.join();
  ASSERT_EQ(status, 0) << "stopped at step " << step;
  EXPECT_EQ(copied, joined_phrase());
  EXPECT_TRUE(hinted) << "no clipboard-manager hint target";
  // A cleared clipboard may offer no text at all or an empty string, and both pass. The message is
  // evaluated only on failure, when the optional is sure to hold text.
  EXPECT_TRUE(!after_deadline || after_deadline->empty()) << *after_deadline;
  EXPECT_EQ(answers->copy(), std::vector<std::string>{"verified"});
  EXPECT_TRUE(shot_wide);
  EXPECT_TRUE(shot_narrow);
}

// The focus has to arrive before it can be lost, so the steps wait for the window to be active,
// turn to the main window, then wait for the answer and finally for the window to go.
TEST(AppDialogWindowsTest, ARevealEndsWhenItsWindowLosesTheFocus) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  auto answers = std::make_shared<Answers>();
  constexpr std::string_view kTitle = "Current Recovery Key";
  int step = 0;
  json::Value page;
  bool window_gone = false;

  ProgramRun program;
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    desktop::spawn_detached(*program.controller, reveal_recovery(program.host, answers));
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      if (live->has_window("sensitive")) (void)live->eval("sensitive", kReportSensitive);
      GtkWidget* window = find_window(kTitle);
      switch (step) {
        case 1:  // shown: give it the focus
          // The report, the word count and the GTK window turn up at different times, and all
          // three are needed before the focus can be moved.
          if (!page.find("words") || page.find("words")->as_i64() != 12 || !window) return false;
          focus_window(kTitle);
          step = 2;
          return false;
        case 2:  // focused: the user turns to the main window
          // Turning away before the window is active would not count as losing the focus, and the
          // test would then wait for an end that nothing had caused.
          if (!gtk_window_is_active(GTK_WINDOW(window))) return false;
          EXPECT_TRUE(answers->copy().empty()) << "ended before the focus moved";
          focus_window("Tarnixleaf");
          step = 3;
          return false;
        case 3:
          // The answer and the closing of the window are awaited in separate steps, since the
          // coroutine can finish while the window still exists.
          if (answers->copy().empty()) return false;
          step = 4;
          return false;
        case 4:
          if (live->has_window("sensitive")) return false;
          window_gone = true;
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.dialog-reveal-blur"), 0) << "stopped at step " << step;
  EXPECT_EQ(answers->copy(), std::vector<std::string>{"ended"});
  EXPECT_TRUE(window_gone);
}

// When the native side cannot take the page's end of the display, the page
// closes its own window, and the display ends as not verified.
TEST(AppDialogWindowsTest, AFailedFinishClosesTheWindowAsNotVerified) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  auto answers = std::make_shared<Answers>();
  constexpr std::string_view kTitle = "Save Your Recovery Phrase";
  int step = 0, finishes = 0;
  json::Value page;

  ProgramRun program;
  program.intercept = [&](fw::Invocation& call) {
    if (call.name != "sensitive_finish") return false;
    ++finishes;
    // Returning true below keeps the call from the program's own handler, so the page sees nothing
    // but this error.
    call.responder.error("The display could not be finished.");
    return true;
  };
  program.on_test_command = [&](const fw::AppHandle&, const std::string&, const json::Value& args) {
    page = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    desktop::spawn_detached(*program.controller, save_recovery(program.host, answers));
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      if (live->has_window("sensitive")) (void)live->eval("sensitive", kReportSensitive);
      switch (step) {
        case 1:  // shown: Esc ends it
          if (!page.find("words") || page.find("words")->as_i64() != 12) return false;
          focus_window(kTitle);
          press_key(kTitle, GDK_KEY_Escape);
          step = 2;
          return false;
        case 2:
          // Both have to happen, in either order: the waiting coroutine gets its answer and the
          // page's window is gone.
          if (answers->copy().empty() || live->has_window("sensitive")) return false;
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.dialog-finish-fails"), 0) << "stopped at step " << step;
  // Exactly one attempt: the page does not repeat the failed call before it closes its window.
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(answers->copy(), std::vector<std::string>{"not verified"});
}

}  // namespace
