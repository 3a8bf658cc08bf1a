// Japanese text and emoji in the real main window: the system has fonts for
// them, so they are drawn as their own glyphs and not as empty boxes. A note
// title with both is written out as a screenshot for the eye.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

// Draws single characters in the page's own font stack and reports whether
// three different ideographs give three different images (missing glyphs all
// draw the same box) and whether the emoji is drawn in colour.
constexpr const char* kProbeGlyphs = R"JS(
(() => {
  const draw = (text) => {
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    const g = canvas.getContext('2d');
    g.font = '40px system-ui, sans-serif';
    g.fillStyle = '#fff';
    g.fillText(text, 4, 48);
    return g.getImageData(0, 0, 64, 64).data;
  };
  const same = (a, b) => a.every((v, i) => v === b[i]);
  const ideographs = ['日', '本', '語'].map(draw);
  const distinct = !same(ideographs[0], ideographs[1]) && !same(ideographs[1], ideographs[2]);
  const emoji = draw('🍣');
  let coloured = false;
  for (let i = 0; i < emoji.length; i += 4) {
    const [r, g, b, a] = [emoji[i], emoji[i + 1], emoji[i + 2], emoji[i + 3]];
    if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 60) coloured = true;
  }
  const title = document.querySelector('[data-title-view]');
  if (title) title.textContent = '日本語のメモ 🍣 寿司';
  const row = document.querySelector('.note-row[aria-current="true"] .note-row-title');
  if (row) row.textContent = '日本語のメモ 🍣 寿司';
  requestAnimationFrame(() => requestAnimationFrame(() =>
    window.__TARNIX__.invoke('apptest_glyphs', { distinct, coloured })));
})();
)JS";

bool flag_of(const json::Value& value, const char* key) {
  const auto* member = value.find(key);
  return member && member->as_bool().value_or(false);
}

TEST(AppFontsTest, JapaneseTextAndEmojiAreDrawnWithTheirOwnGlyphs) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  std::optional<json::Value> glyphs;
  bool shot = false;

  ProgramRun program;
  program.on_test_command = [&](const fw::AppHandle& app, const std::string& name, const json::Value& args) {
    if (name != "apptest_glyphs" || glyphs) return;
    glyphs = args;
    save_snapshot(app, "main", "note-title-japanese-emoji.png", [&, app](bool written) {
      shot = written;
      app->exit(0);
    });
  };
  program.on_ready = [&](const fw::AppHandle& app) { (void)app->eval("main", kProbeGlyphs); };
  ASSERT_EQ(program.run("org.tarnix.apptest.fonts"), 0);
  ASSERT_TRUE(glyphs.has_value());
  EXPECT_TRUE(flag_of(*glyphs, "distinct")) << "Japanese characters are drawn as boxes";
  EXPECT_TRUE(flag_of(*glyphs, "coloured")) << "the emoji is not drawn in colour";
  EXPECT_TRUE(shot);
}

}  // namespace
