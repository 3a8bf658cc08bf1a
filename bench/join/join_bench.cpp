// A fresh device joins a vault of 300 notes from the S3-compatible test
// server by typed bucket settings, with the real PIN derivation and the
// session's real keyring, as "Done and open vault" runs it. Printed: when each
// dialog is asked for (its answer is given at once), when the vault is open
// and the page is told to reload, and when the first sync run (the one that
// holds editing) ends: the native side of the wait between the last dialog and
// the notes. Medians of five joins, each into a data folder and prefix of its own.
// Needs a session bus: ./scripts/with-test-session build/<dir>/bench/join/bench_join
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/s3/s3_client.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/flows/open_library_command.hpp"
#include "desktop/flows/open_library_flow.hpp"
#include "desktop/page_protocol/dialog_request.hpp"
#include "desktop/program/library_setup_program.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/setup_app.hpp"
#include "platform/linux/secret_service_credentials.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "sync_fixture.hpp"
#include "tests/support/quiet_dialog_port.hpp"
#include "tests/support/s3rver_process.hpp"

namespace tarnix::desktop::testing {
namespace {
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 300;
constexpr int kJoins = 5;

// The page's answers in order; the moment each dialog is asked for is kept.
class TimedAnswers final : public tarnix::testing::QuietDialogPort {
 public:
  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    std::lock_guard guard(mutex);
    asked.emplace_back(kind_of(request), Clock::now());
    if (script.empty()) co_return DialogCancelled{};
    DialogResponse next = std::move(script.front());
    script.pop_front();
    co_return next;
  }
  static std::string kind_of(const DialogRequest& request) {
    std::string json;
    write_dialog_request_json(request, json);
    auto at = json.find("\"kind\":\"");
    if (at == std::string::npos) return "?";
    at += 8;
    return json.substr(at, json.find('"', at) - at);
  }
  std::mutex mutex;
  std::deque<DialogResponse> script;
  std::vector<std::pair<std::string, Clock::time_point>> asked;
};

double ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

class JoinBench : public ControllerTest {
 protected:
  ~JoinBench() override { stop_work(); }
  std::optional<testing_support::S3rverProcess> s3 =
      testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"notebook"});
  std::shared_ptr<platform::SecretStore> keyring = platform::create_credential_secret_store();
};

TEST_F(JoinBench, PhasesFromTheBucketSettingsToTheFirstSyncRun) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    GTEST_SKIP() << "run inside scripts/with-test-session";
  ASSERT_TRUE(s3) << "the S3 test server did not start";
  std::map<std::string, std::vector<double>> phases;
  std::vector<std::string> order;
  auto add = [&](const std::string& name, double value) {
    if (!phases.count(name)) order.push_back(name);
    phases[name].push_back(value);
  };
  for (int round = 0; round < kJoins; ++round) {
    S3SyncConfig settings;
    settings.endpoint = "http://127.0.0.1:" + std::to_string(s3->port());
    settings.region = "us-east-1";
    settings.bucket = "notebook";
    settings.prefix = "join-" + std::to_string(round);
    settings.path_style = true;
    settings.access_key_id = "S3RVER";
    // The other device's vault: its checkpoint in the bucket.
    std::vector<Note> notes;
    for (int i = 0; i < kNotes; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", i + 1);
      notes.push_back(
          make_note(id, "Note " + std::to_string(i), "<p>Words of note " + std::to_string(i) + "</p>"));
    }
    auto key = new_vault_key();
    auto created = create_vault_with_new_phrase(bytes_of(state_json(notebook(notes))), key);
    ASSERT_TRUE(created);
    auto client = std::make_shared<S3Client>(settings, SecureString("S3RVER"), platform::make_s3_http_agent(),
                                             created->vault.id);
    SyncContext context{std::nullopt, client, created->vault.id, key, {}, nullptr, {}};
    ASSERT_TRUE(upload_checkpoint(context, created->vault));

    const auto folder = dir / ("device-" + std::to_string(round));
    std::filesystem::create_directories(folder);
    auto page = std::make_shared<TimedAnswers>();
    auto s = services();
    s.data_dir = folder;
    auto ui = std::make_shared<SyncUi>();
    s.ui = ui;
    s.dialogs = page;
    s.secret_store = keyring;
    auto c = new_controller(s, true);
    SetupOptions options;
    add_program_parts(options);
    auto state = std::make_shared<DesktopState>();
    state->controller = c;
    options.on_state_ready(nullptr, state);
    page->script = {DialogChoice{"join_sync"},
                    DialogChoice{"s3"},
                    DialogS3Configured{settings, SecureString("S3RVER")},
                    DialogText{SecureString(created->phrase.view())},
                    DialogText{SecureString("2468")},
                    DialogChoice{"skip"}};

    const auto start = Clock::now();
    auto opened = run(editor_open_library(c, json::Value(json::Object{}),
                                          make_open_library_flow(program_library_setup_branches())));
    const auto open_done = Clock::now();
    ASSERT_EQ(opened, json::Value(true));
    ASSERT_TRUE(
        eventually([&] { return !c->state().lock()->sync_running.running; }, std::chrono::seconds(60)));
    const auto sync_done = Clock::now();

    auto previous = start;
    std::string previous_name = "start";
    for (const auto& [kind, at] : page->asked) {
      add(previous_name + " -> " + kind + " asked", ms(previous, at));
      previous = at;
      previous_name = kind;
    }
    add(previous_name + " answered -> vault open, page told to reload", ms(previous, open_done));
    add("vault open -> first sync run ended", ms(open_done, sync_done));
    add("last dialog answered -> first sync run ended", ms(previous, sync_done));
    if (round == 0) {
      std::printf("what the page is asked, in order:");
      for (const auto& call : ui->calls()) std::printf(" %s", call.c_str());
      std::printf("\n");
    }
    keyring->delete_secret(created->vault.id);
    shutdown_controller(*c);
  }
  std::printf("join of a %d-note vault, medians of %d joins (ms):\n", kNotes, kJoins);
  for (const auto& name : order) {
    auto v = phases[name];
    std::sort(v.begin(), v.end());
    std::printf("  %-70s %8.0f   (min %.0f, max %.0f)\n", name.c_str(), v[v.size() / 2], v.front(), v.back());
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
