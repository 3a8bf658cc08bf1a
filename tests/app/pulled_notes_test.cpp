// Notes with pictures of a few megabytes pulled from the bucket reach the
// real page of the device that pulls them. Device A (a controller of the
// same vault in a folder of its own) stores 21 picture notes in the
// S3-compatible test server; the program, as device B, then runs the sync
// that follows an unlock. B's page shows the pulled notes in place, without
// being reloaded, and once the run is over its status line no longer says
// it is syncing. The times each step took are printed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/json/base64.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/support/s3rver_process.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;
using namespace std::chrono_literals;

namespace {

constexpr int kPulledNotes = 21;
constexpr std::size_t kPictureBytes = 2'550'000;  // about 3.4 MB as a data URL

// The S3 secret of every vault.
class TestSecrets final : public platform::SecretStore {
 public:
  platform::PlatformStatus store_secret(const VaultId&, std::string_view) override { return {}; }
  std::optional<SecureString> load_secret(const VaultId&) override { return SecureString("S3RVER"); }
  void delete_secret(const VaultId&) override {}
};

Note picture_note(int index) {
  std::string picture(kPictureBytes, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 + i / 4096 + index);
  Note note;
  note.id = "pulled-" + std::to_string(index);
  note.title = "Scan " + std::to_string(index);
  note.body =
      "<p>Scan</p><img src=\"data:image/png;base64," +
      json::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size())) +
      "\" alt=\"scan.png\">";
  note.created = 1764194600000 + index;
  note.updated = note.created;
  return note;
}

Wire bucket_settings(const VaultId& id, int port) {
  S3SyncConfig config;
  config.endpoint = "http://127.0.0.1:" + std::to_string(port);
  config.region = "us-east-1";
  config.bucket = "notebook";
  config.prefix = "pulled";
  config.path_style = true;
  config.access_key_id = "S3RVER";
  return Wire{id, config, std::nullopt};
}

// Device A: stores the vault's notes and the picture notes in the bucket.
std::string push_from_other_device(const std::filesystem::path& dir, const NotebookVault& document,
                                   const VaultKey& key, int port) {
  auto runtime = platform::Runtime::start("device-a", 2);
  auto pool = std::make_shared<platform::BlockingPool>(1);
  std::filesystem::create_directories(dir);
  desktop::ControllerServices s;
  s.data_dir = dir;
  s.ui = std::make_shared<desktop::testing::RecordingUi>();
  s.secret_store = std::make_shared<TestSecrets>();
  s.runtime = runtime;
  s.blocking = pool;
  s.clock = platform::system_clock();
  auto a = desktop::new_controller(s, false);
  desktop::install_vault(*a,
                         desktop::VaultInstall{false, document, key, "", bucket_settings(document.id, port)});
  auto state = read_vault_state(document, key, document.id);
  if (!state) return "could not read the vault";
  for (int i = 0; i < kPulledNotes; ++i) state->notes.push_back(picture_note(i));
  auto ticket = a->state().lock()->open_ticket();
  if (!ticket || !desktop::seal_and_write_vault_state(*a, *ticket, *state))
    return "could not write the vault";
  (void)desktop::request_sync(*a, false, false, false);
  std::string status;
  for (int i = 0; i < 3000; ++i) {  // 300 s
    status = a->last_status_text().value_or("");
    if (!a->state().lock()->sync_running.running && !status.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  runtime->shutdown();
  pool->join();
  return status;
}

constexpr const char* kReport =
    "window.__TARNIX__.invoke('apptest_state', {"
    " notes: window.notebookSnapshot?.().notes.map((n) => n.id).join(' ') ?? '',"
    " rows: document.querySelectorAll('[data-index]').length,"
    " syncing: document.querySelector('[data-sync-progress]')?.hidden === false,"
    " status: document.querySelector('[data-status]')?.textContent ?? '' });";

// The page is told to reload through an event that comes in order with the
// others: its handler says so before it reloads.
constexpr const char* kWatchReload =
    "{ const keep = window.notebookKeepOpenNote;"
    " window.notebookKeepOpenNote = (...a) => {"
    " window.__TARNIX__.invoke('apptest_reloading', {}); return keep?.(...a); }; }";

long ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

}  // namespace

TEST(AppPulledNotesTest, PulledPictureNotesShowInPlaceAndTheSyncEnds) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  auto s3 = testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"notebook"});
  ASSERT_TRUE(s3) << "the S3 test server did not start";
  const auto a_dir =
      std::filesystem::temp_directory_path() / ("tarnix-device-a-" + std::to_string(::getpid()));
  std::filesystem::remove_all(a_dir);

  enum class Step { Pushing, Pulling, Done } step = Step::Pushing;
  std::atomic<bool> pushed{false};
  std::string pushed_status;
  std::atomic<int> bootstraps{0};
  bool reloading = false;  // the page was told to reload
  std::thread device_a;
  PageReport page;
  std::vector<std::string> statuses_after_run;
  std::chrono::steady_clock::time_point pull_start;
  long written_at = -1, shown_at = -1, run_over_at = -1;
  bool page_syncing_after = false;
  std::uintmax_t size_before = 0;

  ProgramRun program;
  program.adjust_services = [](desktop::ControllerServices& services) {
    services.secret_store = std::make_shared<TestSecrets>();
    services.s3_transport = nullptr;  // the test server, not the self-test's bucket in memory
  };
  program.intercept = [&](fw::Invocation& call) {
    if (call.name == "bootstrap_editor") ++bootstraps;
    return false;
  };
  program.on_test_command = [&](const fw::AppHandle&, const std::string& name, const json::Value& args) {
    if (name == "apptest_reloading")
      reloading = true;
    else
      page.value = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    auto c = program.controller;
    const NotebookVault document = *c->current_vault_document();
    device_a = std::thread([&, document, port = s3->port()] {
      pushed_status = push_from_other_device(a_dir, document, *program.key, port);
      pushed = true;
    });
    (void)app->eval("main", kWatchReload);
    const auto file = desktop::vault_file_path(c->services().data_dir, false);
    size_before = std::filesystem::file_size(file);
    while_running(app, [&, c, file, id = document.id](const fw::AppHandle& live) {
      (void)live->eval("main", kReport);
      switch (step) {
        case Step::Pushing:
          if (!pushed) return false;
          // The sync of an unlock: it blocks editing until the pulled notes are in.
          c->state().lock()->sync_settings = bucket_settings(id, s3->port());
          pull_start = std::chrono::steady_clock::now();
          (void)desktop::request_sync(*c, true, true, false);
          step = Step::Pulling;
          return false;
        case Step::Pulling: {
          if (written_at < 0 && std::filesystem::file_size(file) > size_before + 50'000'000)
            written_at = ms_since(pull_start);
          const std::string notes = page.text("notes");
          if (shown_at < 0 && notes.find("pulled-" + std::to_string(kPulledNotes - 1)) != std::string::npos)
            shown_at = ms_since(pull_start);
          const bool running = c->state().lock()->sync_running.running;
          if (run_over_at < 0 && !running) run_over_at = ms_since(pull_start);
          if (run_over_at >= 0 && shown_at < 0 && ms_since(pull_start) > run_over_at + 60'000) {
            live->exit(1);  // the run is over and the notes never came
            return true;
          }
          if (run_over_at < 0 || shown_at < 0) return false;
          // The run is over: the page's line says how it ended, and not for long "Syncing notes…".
          // The event that ends the syncing state comes after any reload the run asked for.
          if (page.text("status") == desktop::kSyncingNotesText || page.flag("syncing") || reloading) {
            if (reloading) {
              live->exit(0);
              return true;
            }
            page_syncing_after = ms_since(pull_start) > run_over_at + 20'000;
            if (!page_syncing_after) return false;
          }
          step = Step::Done;
          live->exit(0);
          return true;
        }
        default:
          return false;
      }
    });
  };
  const int status = program.run("org.tarnix.apptest.pulled-notes", 600);
  if (device_a.joinable()) device_a.join();
  std::filesystem::remove_all(a_dir);
  std::fprintf(stderr, "vault written after %ld ms, notes shown after %ld ms, run over after %ld ms\n",
               written_at, shown_at, run_over_at);
  ASSERT_EQ(status, 0) << "stopped at step " << int(step) << "; device A: " << pushed_status
                       << "; B: " << program.controller->last_status_text().value_or("")
                       << "; page: " << page.text("status");
  EXPECT_EQ(pushed_status, desktop::kPushedText);
  EXPECT_FALSE(reloading) << "the page was reloaded to show the pulled notes";
  EXPECT_EQ(bootstraps.load(), 1) << "the page was reloaded to show the pulled notes";
  EXPECT_FALSE(page_syncing_after) << "the page still said it was syncing: " << page.text("status");
  EXPECT_EQ(page.text("status"), desktop::kUpToDateText);
  EXPECT_GT(page.number("rows"), 0);
}
