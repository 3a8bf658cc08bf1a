// A 20 MB `editor_save` from the command road to the save queue, beside one
// strict parse of the same bytes. The command is parsed once and its payload
// moved, never copied, so the ratio should stay close to 1 (aim: at most 1.2).
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/json/reader.hpp"
#include "core/vault/vault.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/shell/controller_commands.hpp"
#include "framework/fake/fake_app.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/runtime.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::desktop;
using Clock = std::chrono::steady_clock;

namespace {

// Sets up a controller with an installed vault and a fake app, then calls the command handler
// directly and times it against a plain parse of the same argument string. Each round times one
// parse and one command, keeps the smallest time of each, and empties the save queue so that the
// next round starts alike. The controller is shared: the command reaches it through the app's
// managed state, while the benchmark reads its queue under the state lock.
constexpr int kRounds = 7;

// {"payload":{"notes":[...],"sort":"updated"}} of about 20 MB.
std::string big_save_args() {
  // Each note holds 10,000 filler characters and about 75 of JSON around them, so 2,000 notes make
  // about 20.15 MB. Nothing in the text needs a JSON escape.
  std::string body(10'000, 'x');
  std::string out = R"({"payload":{"notes":[)";
  for (int i = 0; i < 2'000; ++i) {
    if (i) out += ',';
    out += R"({"id":"n)" + std::to_string(i) + R"(","title":"Note )" + std::to_string(i) +
           R"(","body":"<p>)" + body + R"(</p>","created":1,"updated":2})";
  }
  out += R"(],"sort":"updated"}})";
  return out;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  const std::string args = big_save_args();
  const double megabytes = static_cast<double>(args.size()) / 1e6;

  // The process id keeps runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("tarnix-save-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto runtime = platform::Runtime::start("save-bench", 1);
  auto pool = std::make_shared<platform::BlockingPool>(1);
  ControllerServices services;
  services.data_dir = dir;
  services.runtime = runtime;
  services.blocking = pool;
  services.clock = std::make_shared<platform::VirtualClock>();
  // The save worker's job ends at once: only the road to the queue is timed.
  services.on_save_job_start = [] { throw std::runtime_error("bench: no write"); };
  auto controller = new_controller(std::move(services), false);
  auto key = new_vault_key();
  auto created = create_vault_with_new_phrase(std::span<const std::uint8_t>(), key);
  if (!created) return 1;
  // The installed notebook has the payload's shape but no notes.
  install_vault(*controller,
                VaultInstall{false, created->vault, key, R"({"notes":[],"sort":"updated"})", {}});

  fw::AppBuilder builder;
  builder.setup = [](const fw::AppHandle&) -> std::expected<void, fw::Error> { return {}; };
  auto app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
  if (!app->start()) return 1;
  auto state = std::make_shared<DesktopState>();
  state->controller = controller;
  app->manage(state);
  auto bodies = std::make_shared<CommandBodies>();
  if (!bind_controller_commands(*bodies)) return 1;
  std::shared_ptr<const CommandBodies> table = bodies;

  // Larger than any real round, so the first measurement replaces it.
  double parse_best = 1e9;
  double save_best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    {
      auto start = Clock::now();
      auto parsed = json::parse_value(args);
      parse_best = std::min(parse_best, seconds(Clock::now() - start));
      if (!parsed) return 1;
      // The tree is released outside the timed part, as the queue's is below.
      auto release = std::move(*parsed);
    }
    {
      // Built before the clock starts, so preparing the call is not timed. The responder ignores
      // the reply.
      fw::Invocation call{app, "main", "editor_save", args, fw::CommandResponder([](fw::CommandReply) {})};
      auto start = Clock::now();
      invoke_handler(table, call);
      save_best = std::min(save_best, seconds(Clock::now() - start));
      // Declared outside the locked scope, so the large queued tree is destroyed after the lock is
      // released and after the timing has ended.
      std::vector<PendingSave> queued;
      {
        auto locked = controller->state().lock();
        queued = std::move(locked->save_queue);
        // A moved-from vector is valid but its contents are unspecified, so it is cleared to be
        // surely empty for the next round.
        locked->save_queue.clear();
      }
    }
  }
  // The ratio compares two minimums, which may come from different rounds: 50 ms for the parse and
  // 55 ms for the command give 1.10x.
  std::printf(
      "editor_save %.1f MB: strict parse %.1f ms, command to save queue %.1f ms, ratio %.2fx (aim <= 1.2x)\n",
      megabytes, parse_best * 1e3, save_best * 1e3, save_best / parse_best);
  // The runtime and pool are stopped before the folder is removed, so that their work does not use
  // it while it is being deleted.
  runtime->shutdown();
  pool->join();
  std::filesystem::remove_all(dir);
  return 0;
}
