// A video imported through the page's "New video" button and the native file
// chooser, played and sought in the note's player from the loopback media
// road; a canvas drawn from a crossOrigin video of the same address stays
// readable; page scripts cannot read the bytes themselves; once the vault is
// locked the same address answers 403.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/temp_dir.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;
using tarnix::testing::HttpReply;
using tarnix::testing::loopback_get;

namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One GET of a loopback media address ("http://127.0.0.1:port/path") as the
// page's video element sends it.
HttpReply http_get(const std::string& url, const std::string& extra_headers) {
  int port = 0;
  if (std::sscanf(url.c_str(), "http://127.0.0.1:%d/", &port) != 1) return {};
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return loopback_get(port, url.substr(url.find('/', 7)), host,
                      "Origin: tarnixleaf://localhost\r\n" + extra_headers);
}

// A request made off the GTK thread; `done` gets the reply on the GTK thread.
void probe_then(const std::string& url, const std::string& headers, std::function<void(HttpReply)> done) {
  auto reply = std::make_shared<HttpReply>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread([url, headers, reply, finished] {
    *reply = http_get(url, headers);
    finished->store(true);
  }).detach();
  repeat_until(
      [reply, finished, done = std::move(done)] {
        if (!finished->load()) return false;
        done(std::move(*reply));
        return true;
      },
      50);
}

// What the page shows of the note's player.
constexpr const char* kPlayerState = R"((() => {
  const p = document.querySelector('[data-video-note] video[data-media]') ?? document.querySelector('video[data-media]');
  const played = p && p.played.length ? p.played.end(p.played.length - 1) : 0;
  window.__TARNIX__.invoke('apptest_player', {
    player: !!p,
    src: p?.src ?? '',
    base: typeof window.__TARNIX__.mediaBase === 'string' ? window.__TARNIX__.mediaBase : '',
    readyState: p?.readyState ?? 0,
    paused: p?.paused ?? true,
    played,
    currentTime: p?.currentTime ?? 0,
    duration: Number.isFinite(p?.duration) ? p.duration : 0,
    focused: !!p && document.activeElement === p,
    seekedAt: window.__apptestSeekedAt ?? -1,
    draft: !!document.querySelector('[data-done]') && !document.querySelector('[data-done]').hidden,
    status: document.querySelector('[data-status]')?.textContent ?? '',
  });
})();)";

// Pauses, then moves the player's seek slider to the middle as a drag would.
constexpr const char* kSeekToMiddle = R"((() => {
  const p = document.querySelector('video[data-media]');
  p.pause();
  p.addEventListener('seeked', () => { window.__apptestSeekedAt = p.currentTime; }, { once: true });
  const seek = document.querySelector('[data-video-seek]');
  seek.value = '500';
  seek.dispatchEvent(new Event('input', { bubbles: true }));
})();)";

// A crossOrigin video of the player's address drawn on a canvas; a script's
// own fetch of the address.
std::string canvas_check(const std::string& src) {
  return R"((async () => {
  const src = )" +
         json_string(src) + R"(;
  const report = { untainted: false, dataUrl: '', pixels: 0, fetchRefused: false };
  const wait = (el, type) => new Promise((resolve, reject) => {
    el.addEventListener(type, resolve, { once: true });
    el.addEventListener('error', () => reject(new Error('media error')), { once: true });
  });
  try {
    const video = document.createElement('video');
    video.crossOrigin = 'anonymous';
    video.muted = true;
    video.preload = 'auto';
    video.src = src;
    await wait(video, 'loadeddata');
    video.currentTime = video.duration / 2;
    await wait(video, 'seeked');
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const context = canvas.getContext('2d');
    context.drawImage(video, 0, 0);
    report.dataUrl = canvas.toDataURL('image/png');
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 30) report.pixels++;
    report.untainted = true;
    video.removeAttribute('src');
    video.load();
  } catch (error) {
    report.error = String(error);
  }
  // Video reaches media elements only; a script asking for its bytes is refused.
  try {
    const response = await fetch(src);
    report.fetchStatus = response.status;
  } catch (error) {
    report.fetchRefused = true;
  }
  window.__TARNIX__.invoke('apptest_canvas', report);
})();)";
}

double number(const json::Value& args, std::string_view key) {
  const auto* value = args.find(key);
  return value ? value->as_double().value_or(0) : 0;
}
bool flag(const json::Value& args, std::string_view key) {
  const auto* value = args.find(key);
  return value && value->as_bool().value_or(false);
}
std::string text(const json::Value& args, std::string_view key) {
  const auto* value = args.find(key);
  return value ? std::string(value->as_string().value_or("")) : std::string();
}

TEST(AppVideoNoteTest, ImportedVideoPlaysSeeksDrawsAndIsRefusedOnceLocked) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  tarnix::testing::TempDir temp;
  const auto fixture =
      std::filesystem::path(TARNIX_SOURCE_DIR) / "desktop/self_test/fixtures/sample_clip.webm";
  const std::string clip = read_bytes(fixture);
  ASSERT_EQ(clip.size(), 5517u);
  const auto picked = temp.path() / "Sample clip.webm";
  std::filesystem::copy_file(fixture, picked);

  enum class Step { Import, Play, Seek, Canvas, Lock, Locked, Done } step = Step::Import;
  std::string src, base, last_status;
  double duration = 0, seeked_at = -1, played = 0;
  bool focused = false, snapshot_written = false;
  json::Value canvas;
  HttpReply range, locked;
  int lock_polls = 0;

  ProgramRun program;
  program.on_ready = [&](const fw::AppHandle& app) {
    (void)app->eval("main", "document.querySelector('[data-new-video]').click();");
    choose_file(picked);
    std::weak_ptr<fw::App> weak = app;
    repeat_until(
        [weak, &step] {
          auto live = weak.lock();
          if (!live || step == Step::Done) return true;
          if (step != Step::Canvas) (void)live->eval("main", kPlayerState);
          return false;
        },
        250);
  };
  program.on_test_command = [&](const fw::AppHandle& app, const std::string& name, const json::Value& args) {
    if (name == "apptest_player") {
      last_status = text(args, "status");
      switch (step) {
        case Step::Import:
          if (!flag(args, "player") || number(args, "readyState") < 2) return;
          src = text(args, "src");
          base = text(args, "base");
          duration = number(args, "duration");
          focused = flag(args, "focused");
          // Space on the focused player, as a person would press it.
          press_key("Tarnixleaf", GDK_KEY_space);
          step = Step::Play;
          return;
        case Step::Play:
          if (number(args, "played") < 0.3) return;
          played = number(args, "played");
          (void)app->eval("main", kSeekToMiddle);
          step = Step::Seek;
          return;
        case Step::Seek:
          if (number(args, "seekedAt") < 0 || number(args, "readyState") < 2) return;
          seeked_at = number(args, "seekedAt");
          step = Step::Canvas;
          (void)app->eval("main", canvas_check(src));
          return;
        case Step::Locked:
          // The page starts again as the launch draft once the vault is locked.
          if (!flag(args, "draft")) return;
          if (++lock_polls != 1) return;
          probe_then(src, "Range: bytes=0-99\r\n", [&step, &locked, app](HttpReply reply) {
            locked = std::move(reply);
            step = Step::Done;
            app->exit(0);
          });
          return;
        default:
          return;
      }
    }
    if (name == "apptest_canvas" && step == Step::Canvas) {
      canvas = args;
      step = Step::Lock;
      // A range as the video element asks for it, while the vault is open.
      probe_then(src, "Range: bytes=100-163\r\n", [&, app](HttpReply reply) {
        range = std::move(reply);
        save_snapshot(app, "main", "video-note-playing.png", [&, app](bool written) {
          snapshot_written = written;
          // Locked as a person would: the menu's "Lock Vault".
          GtkWidget* item = find_menu_item(find_window("Tarnixleaf"), "Lock Vault");
          if (item) gtk_menu_item_activate(GTK_MENU_ITEM(item));
          step = item ? Step::Locked : Step::Done;
          if (!item) app->exit(1);
        });
      });
    }
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.video-note", 120), 0)
      << "stopped at step " << int(step) << "; status: " << last_status;

  // Played from the loopback media road of this run.
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  EXPECT_TRUE(src.starts_with(base)) << src;
  EXPECT_EQ(src.size(), base.size() + 32) << src;  // the media id, 32 hex digits
  EXPECT_TRUE(focused) << "the new video note's player had no focus";
  EXPECT_NEAR(duration, 2.0, 0.15);
  EXPECT_GE(played, 0.3);
  EXPECT_NEAR(seeked_at, duration / 2, 0.15);

  EXPECT_TRUE(flag(canvas, "untainted")) << text(canvas, "error");
  EXPECT_TRUE(text(canvas, "dataUrl").starts_with("data:image/png;base64,"));
  EXPECT_GT(number(canvas, "pixels"), 96 * 64 / 2);  // the clip's gradient, not a blank frame
  EXPECT_TRUE(flag(canvas, "fetchRefused")) << "a page script read the video's bytes";

  // The stored video decrypts to the file's own bytes.
  EXPECT_EQ(range.status, 206) << range.head;
  EXPECT_NE(range.head.find("content-range: bytes 100-163/5517"), std::string::npos) << range.head;
  EXPECT_EQ(range.body, clip.substr(100, 64));

  // Locked: the same address is refused, with no bytes.
  EXPECT_EQ(locked.status, 403) << locked.head;
  EXPECT_TRUE(locked.body.empty());
  EXPECT_TRUE(snapshot_written);
}

}  // namespace
