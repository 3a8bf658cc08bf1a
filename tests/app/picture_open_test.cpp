// A note that already holds a large JPEG, in the whole program on its real
// pages: opened, it shows the small copy the native side makes of the
// picture it holds (byte for byte the copy the native routine makes), and the
// page asks for it by the note's id and the picture's name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bench/picture_note/noisy_jpeg.hpp"
#include "core/json/base64.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/media/picture_copy.hpp"
#include "desktop/controller/save_queue.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

// The page has to send this same id when it asks for the picture's copy, which the test checks at
// the end.
constexpr const char* kNoteId = "abcdefabcdefabcdefabcdefabcdef01";

// append_string writes the body with its quotes and escapes, so the quotes in the img tag cannot
// end the JSON string early. The title must stay the one kOpenNote looks for in the list.
std::string notebook_json(const std::string& body) {
  std::string out =
      "{\"notes\":[{\"id\":\"" + std::string(kNoteId) + "\",\"title\":\"Harbour trip\",\"body\":";
  json::append_string(out, body);
  return out + ",\"created\":1764194000000,\"updated\":1764194650000}],\"sort\":\"updated\"}";
}

// Opens the note and reports its picture once it is drawn from a copy.
constexpr const char* kOpenNote = R"((async () => { try {
  const row = [...document.querySelectorAll('[data-notes] [data-index]')]
    .find((r) => r.querySelector('.note-row-title')?.textContent === 'Harbour trip');
  row.click();
  const img = () => document.querySelector('article img');
  while (!img()?.getAttribute('src').includes(';shown=')) await new Promise((r) => setTimeout(r, 20));
  await img().decode();
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  window.__TARNIX__.invoke('apptest_drawn', { src: img().getAttribute('src'),
    width: img().naturalWidth, height: img().naturalHeight });
} catch (e) { window.__TARNIX__.invoke('apptest_failed', { error: String(e) }); } })();)";

TEST(AppPictureOpenTest, AStoredPictureIsShownFromTheCopyTheNativeSideMakes) {
  if (!have_display()) GTEST_SKIP() << "needs a display";
  const auto jpeg = bench::make_jpeg(4800, 600, 40);
  const std::string original = "data:image/jpeg;base64," + json::encode_base64(jpeg);
  // Base64 turns 3 bytes into 4 characters, so 1,048,576 characters take a JPEG of about 786,432
  // bytes.
  ASSERT_GE(original.size(), 1024u * 1024u);
  auto expected = make_picture_copy(jpeg);
  // Both layers of the result must hold a value, because the copy is read through two dereferences
  // below.
  ASSERT_TRUE(expected && *expected);
  const std::string expected_url = "data:image/jpeg;base64," + json::encode_base64((*expected)->bytes);
  auto notebook = std::make_shared<std::string>(
      notebook_json("<p>Boats at the harbour</p><p><img src=\"" + original + "\" alt=\"Harbour.jpg\"></p>"));

  ProgramRun program;
  std::string failure, shown;
  double width = 0, height = 0;
  std::vector<std::string> asked;
  bool loaded = false;
  program.on_ready = [&](const fw::AppHandle& app) {
    auto payload = json::parse_value(*notebook);
    ASSERT_TRUE(payload);
    desktop::enqueue_save(*program.controller, std::move(*payload), desktop::SaveKind::full_snapshot);
    repeat_until([&, app] {
      {
        // The queue check and the replacement happen under one lock, and the inner block releases
        // it before the page is told to reload.
        auto state = program.controller->state().lock();
        if (state->save_worker_running || !state->save_queue.empty()) return false;
        state->replace_notebook_json(std::move(*notebook));
      }
      // Set before the reload, so that the next editor_ready is known to come from the page that
      // loads the replaced notebook.
      loaded = true;
      (void)app->eval("main", "location.reload();");
      return true;
    });
  };
  program.intercept = [&](fw::Invocation& call) {
    // Clearing the flag makes one reload open the note once. The first editor_ready arrives while
    // it is still false and passes by.
    if (call.name == "editor_ready" && loaded) {
      loaded = false;
      (void)call.app->eval("main", kOpenNote);
    }
    if (call.name == "media_held_picture_copy") asked.push_back(call.args);
    // Returning false leaves the command to the program, so the test records the requests without
    // answering them.
    return false;
  };
  program.on_test_command = [&](const fw::AppHandle& app, const std::string& command,
                                const json::Value& args) {
    if (command == "apptest_failed") {
      const auto* e = args.find("error");
      failure = e ? std::string(e->as_string().value_or("")) : "page";
      return app->exit(1);
    }
    if (command != "apptest_drawn") return;
    shown = std::string(args.find("src")->as_string().value_or(""));
    width = args.find("width")->as_double().value_or(0);
    height = args.find("height")->as_double().value_or(0);
    save_snapshots_at_both_sizes(app, "picture-opened", [app](bool, bool) { app->exit(0); });
  };
  const int code = program.run("org.tarnix.apptest.picture-open", 180);
  ASSERT_EQ(code, 0) << failure;
  ASSERT_EQ(asked.size(), 1u);
  auto args = json::parse_value(asked[0]);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->find("id")->as_string().value_or(""), kNoteId);
  // The length counts the characters of the whole data URL, not the bytes of the JPEG.
  EXPECT_EQ(args->find("length")->as_u64().value_or(0), original.size());
  const std::size_t mark = shown.find(";shown=");
  ASSERT_NE(mark, std::string::npos) << shown.substr(0, 60);
  // The search starts one past the marker's own semicolon to find the one that ends it. For
  // data:image/jpeg;shown=x;base64,AAAA, mark is 15 and after is 23, and the two parts join to
  // data:image/jpeg;base64,AAAA.
  const std::size_t after = shown.find(';', mark + 1);
  EXPECT_EQ(shown.substr(0, mark) + shown.substr(after), expected_url);
  // The width sets the scale: 1280 / 4800 is 4/15, and 600 x 4/15 is 160.
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 160);
}

}  // namespace
