// Typing in a note that holds a large picture, in the whole program on its
// real pages: the typing saves carry none of the picture's data, yet the vault
// file afterwards holds the note's whole body, byte for byte. When the vault's
// note changed meanwhile behind the page (as a sync changes it), the save that
// named the picture is left out and the page sends the note again in full.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "desktop/controller/save_queue.hpp"
#include "tests/app/harbour_note.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

// Base64 text of no picture the page can decode: the page keeps it as it is.
std::string picture_url(char seed) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string url = "data:image/png;base64,";
  std::uint32_t state = static_cast<unsigned char>(seed);
  for (int i = 0; i < 300000; ++i) {
    state = state * 1664525u + 1013904223u;
    url.push_back(kAlphabet[(state >> 24) % 64]);
  }
  return url;
}

std::string body_of(const std::string& text, const std::string& url) {
  return "<p>" + text + "</p><p><img src=\"" + url + "\" alt=\"Harbour.png\"></p><p>Written on the pier.</p>";
}

json::Value parsed(const std::string& text) {
  auto value = json::parse_value(text);
  return value ? std::move(*value) : json::Value();
}

struct Save {
  std::size_t size = 0;
  bool picture = false;  // the picture's data is in it
};

TEST(AppPictureSaveTest, TypingSavesNameThePictureAndTheVaultHoldsTheWholeBody) {
  if (!have_display()) GTEST_SKIP() << "needs a display";
  const std::string picture = picture_url('a');
  const std::string synced_picture = picture_url('b');
  ProgramRun program;
  std::vector<Save> saves;
  std::string failure;
  std::optional<std::string> typed_body;   // the vault's body after the first typing
  std::optional<std::string> synced_body;  // after the stored note changed behind the page
  std::optional<std::string> final_body;   // after typing again
  std::size_t saves_before_again = 0;

  open_harbour_note_on_start(program, body_of("Boats at the harbour", picture), [&](fw::Invocation& call) {
    if (call.name == "editor_save_note" || call.name == "editor_save")
      saves.push_back(Save{call.args.size(), call.args.find(picture.substr(22, 4000)) != std::string::npos});
    return false;
  });
  program.on_test_command = [&](const fw::AppHandle& app, const std::string& command,
                                const json::Value& args) {
    if (page_failed(app, command, args, failure)) return;
    if (command != "apptest_editing") return;
    type_text("Tarnixleaf", " at dawn");
    repeat_until([&, app] {
      auto body = stored_harbour_body(program);
      if (!body || body->find("at dawn") == std::string::npos) return false;
      typed_body = body;
      // The vault's note changes behind the page: another picture.
      desktop::enqueue_save(
          *program.controller,
          parsed("{\"note\":" + harbour_note_json(body_of("Synced", synced_picture), 1764194660000) +
                 ",\"sort\":\"updated\"}"),
          desktop::SaveKind::single_note);
      repeat_until([&, app] {
        auto changed = stored_harbour_body(program);
        if (!changed || changed->find("Synced") == std::string::npos) return false;
        synced_body = changed;
        saves_before_again = saves.size();
        type_text("Tarnixleaf", " again");
        repeat_until([&, app] {
          auto again = stored_harbour_body(program);
          if (!again || again->find("again") == std::string::npos) return false;
          final_body = again;
          app->exit(0);
          return true;
        });
        return true;
      });
      return true;
    });
  };
  const int code = program.run("org.tarnix.apptest.picture-save", 120);
  ASSERT_EQ(code, 0) << failure;
  ASSERT_TRUE(typed_body && synced_body && final_body);
  EXPECT_EQ(*typed_body, body_of("Boats at the harbour at dawn", picture));
  EXPECT_EQ(*synced_body, body_of("Synced", synced_picture));
  EXPECT_EQ(*final_body, body_of("Boats at the harbour at dawn again", picture));
  // The reload's first saves and the typing saves before the change carried
  // no picture data; after the change, the note went again in full.
  ASSERT_GT(saves_before_again, 0u);
  for (std::size_t i = 0; i < saves_before_again; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(saves[i].picture);
    EXPECT_LT(saves[i].size, 4000u);
  }
  ASSERT_GT(saves.size(), saves_before_again + 1);
  EXPECT_FALSE(saves[saves_before_again].picture) << "the first save after the change names the picture";
  EXPECT_TRUE(saves.back().picture) << "asked again, the page sends the note whole";
}

}  // namespace
