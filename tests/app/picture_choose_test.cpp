// A large JPEG chosen in the file chooser, in the whole program on its real
// pages: the note shows the small copy the native side made (a JPEG within
// 1280 x 360, marked as a copy; a wide panorama, so the copy is bound by its
// width) and the vault's note holds the chosen file whole, as the data URL
// of its bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench/picture_note/noisy_jpeg.hpp"
#include "core/json/base64.hpp"
#include "tests/app/harbour_note.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

// Asks for the file chooser, then reports the new picture once it is drawn.
constexpr const char* kChoose = R"((() => {
  const body = document.querySelector('article');
  const check = () => {
    const img = body.querySelector('img');
    if (!img) return;
    watch.disconnect();
    img.decode().catch(() => undefined).then(() => requestAnimationFrame(() => setTimeout(() => {
      window.__TARNIX__.invoke('apptest_drawn', { src: img.getAttribute('src').slice(0, 40),
        width: img.naturalWidth, height: img.naturalHeight });
    }, 0)));
  };
  const watch = new MutationObserver(check);
  watch.observe(body, { subtree: true, childList: true, attributes: true });
  document.querySelector('.format-bar label.attach input').click();
})();)";

TEST(AppPictureChooseTest, AChosenPanoramaIsShownFromACopyWithinTheBoundsAndKeptWhole) {
  if (!have_display()) GTEST_SKIP() << "needs a display";
  tarnix::testing::TempDir temp;
  const auto jpeg = bench::make_jpeg(4800, 600, 40);
  ASSERT_GE(jpeg.size(), 786'432u);
  const auto picked = temp.path() / "Harbour.jpg";
  {
    std::ofstream out(picked, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  const std::string original = "data:image/jpeg;base64," + json::encode_base64(jpeg);

  ProgramRun program;
  std::string failure, shown;
  double width = 0, height = 0;
  std::optional<std::string> kept;
  open_harbour_note_on_start(program, "<p>Boats at the harbour</p>");
  program.on_test_command = [&](const fw::AppHandle& app, const std::string& command,
                                const json::Value& args) {
    if (page_failed(app, command, args, failure)) return;
    if (command == "apptest_editing") {
      (void)app->eval("main", kChoose);
      choose_file(picked);
      return;
    }
    if (command != "apptest_drawn") return;
    shown = std::string(args.find("src")->as_string().value_or(""));
    width = args.find("width")->as_double().value_or(0);
    height = args.find("height")->as_double().value_or(0);
    // Done once the vault's note holds the picture.
    repeat_until([&, app] {
      auto body = stored_harbour_body(program);
      if (!body || body->find("<img") == std::string::npos) return false;
      kept = body;
      save_snapshots_at_both_sizes(app, "picture-chosen", [app](bool, bool) { app->exit(0); });
      return true;
    });
  };
  const int code = program.run("org.tarnix.apptest.picture-choose", 180);
  ASSERT_EQ(code, 0) << failure;
  EXPECT_TRUE(shown.starts_with("data:image/jpeg;shown=")) << shown;
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 160);
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->find("<img src=\"" + original + "\" alt=\"Harbour.jpg\">"), std::string::npos);
  EXPECT_EQ(kept->find(";shown="), std::string::npos);
}

}  // namespace
