// The PIN login's cost beside its key derivations. A wrong PIN through the
// login dialog's command body (the lock-out reset before each try) beside
// two raw PBKDF2 derivations, for a one-note and a 10,000-note vault (target:
// at most 1.05x). Then the right PIN of the 10,000-note vault up to the
// parsed notebook beside one derivation, the AES-GCM open and a Boost.JSON
// parse of the payload. Prints the median elapsed time, the least CPU time
// of the rounds and the ratios of both.
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "bench/support/peak_memory.hpp"
#include "bench/support/timing.hpp"
#include "core/records/notebook_state.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/pin_attempts.hpp"
#include "desktop/flows/pin_login.hpp"
#include "desktop/flows/unlocked_vault.hpp"
#include "platform/base/paths.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using namespace tarnix;
using namespace tarnix::desktop;
using namespace tarnix::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRounds = 7;
// Untimed rounds each side of the right-PIN comparison runs first. The
// floor parses on the bench's own thread, whose heap building the fixture
// has already grown; the unlock parses on the blocking pool, whose heaps
// start empty and are grown by the first unlock (the heap then keeps its
// pages, as the program sets it up). Without these rounds the median unlock
// is that first cold round, timed against a warm floor.
constexpr int kWarmUpRounds = 4;

std::string notebook_json(std::size_t count) {
  std::mt19937 rng(1);
  NotebookState state;
  state.sort = "updated";
  for (std::size_t i = 0; i < count; ++i) {
    Note n;
    char id[33];
    std::snprintf(id, sizeof id, "%032zx", i * 2654435761u);
    n.id = id;
    n.title = "Note " + std::to_string(i);
    n.body = "<p>";
    const std::size_t size = 1500 + rng() % 4000;
    while (n.body.size() < size) n.body += (rng() % 12 == 0) ? "</p><p>notes " : "lorem ipsum ";
    n.body += "</p>";
    n.created = n.updated = 1700000000000 + static_cast<std::int64_t>(i);
    state.notes.push_back(std::move(n));
  }
  std::string out;
  write_notebook_state_json(state, out);
  return out;
}

template <class T>
T run_on(platform::Runtime& runtime, boost::asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  runtime.spawn(
      [](boost::asio::awaitable<T> task, std::shared_ptr<std::promise<T>> p) -> boost::asio::awaitable<void> {
        p->set_value(co_await std::move(task));
      }(std::move(task), promise));
  return future.get();
}

struct Fixture {
  fs::path dir;
  NotebookVault vault;
  VaultKey key;
  std::string json;
};

Fixture write_fixture(std::size_t notes, const std::string& pin) {
  Fixture f;
  f.dir = fs::temp_directory_path() /
          ("tarnix-bench-flows-" + std::to_string(::getpid()) + "-" + std::to_string(notes));
  fs::remove_all(f.dir);
  fs::create_directories(f.dir);
  f.json = notebook_json(notes);
  f.key = new_vault_key();
  f.vault = create_vault_with_new_phrase(bytes_of(f.json), f.key)->vault;
  std::ofstream(platform::vault_file_path(f.dir), std::ios::binary) << *encode_vault_document(f.vault);
  auto config = initial_unlock_config(f.vault.id);
  config.main.pin_slot = *create_pin_slot(PinRole::Main, f.vault.id, f.key, pin, system_random());
  std::ofstream(platform::unlock_config_path(f.dir), std::ios::binary) << *encode_unlock_config(config);
  return f;
}

// The median elapsed time and the least CPU time of the rounds: the CPU
// time counts the work of every thread (the login derives on the blocking
// pool) and not the waits of a busy machine.
struct Summary {
  double wall = 0;
  double cpu = 0;
};

template <class F>
Summary measure(F run, int warm_up = 0, double* first = nullptr) {
  for (int r = 0; r < warm_up; ++r) {
    const auto start = Clock::now();
    run();
    if (r == 0 && first) *first = ms_since(start);
  }
  std::vector<double> wall;
  double cpu = 0;
  for (int r = 0; r < kRounds; ++r) {
    const double cpu_start = process_cpu_ms();
    const auto start = Clock::now();
    run();
    wall.push_back(ms_since(start));
    const double used = process_cpu_ms() - cpu_start;
    cpu = r == 0 ? used : std::min(cpu, used);
  }
  return {median(std::move(wall)), cpu};
}

void print_ratio(const char* what, const Summary& a, const Summary& b, const char* target) {
  std::printf("%s: %.1f ms elapsed, %.1f ms CPU; ratio %.3fx CPU, %.3fx elapsed%s\n", what, a.wall, a.cpu,
              a.cpu / b.cpu, a.wall / b.wall, target);
}

}  // namespace

int main() {
  auto runtime = platform::Runtime::start("bench-flows", 2);
  auto pool = std::make_shared<platform::BlockingPool>(2);
  std::array<std::uint8_t, 16> salt{};
  const Summary two = measure([&] {
    for (int i = 0; i < 2; ++i) (void)pbkdf2_pin_kdf().derive(bytes_of("13572468"), salt, kPinIterations);
  });
  std::printf("two raw PBKDF2 derivations (%u iterations): %.1f ms elapsed, %.1f ms CPU\n", kPinIterations,
              two.wall, two.cpu);

  for (std::size_t notes : {std::size_t{1}, std::size_t{10'000}}) {
    auto f = write_fixture(notes, "2468");
    ControllerServices s;
    s.data_dir = f.dir;
    s.runtime = runtime;
    s.blocking = pool;
    s.clock = platform::system_clock();
    auto controller = new_controller(std::move(s), true);
    const Summary wrong = measure([&] {
      reset_pin_attempts(*controller);
      auto reply = run_on(*runtime, dialog_login_pin(controller, "1357"));
      if (reply) std::printf("unexpected: a wrong PIN opened\n");
    });
    char what[128];
    std::snprintf(what, sizeof what, "wrong PIN, %zu notes (%.1f MB vault)", notes,
                  static_cast<double>(fs::file_size(platform::vault_file_path(f.dir))) / 1e6);
    print_ratio(what, wrong, two, " (target <= 1.05x)");

    if (notes == 10'000) {
      double right_first = 0;
      double peer_first = 0;
      const Summary right = measure(
          [&] {
            auto reply = run_on(*runtime, dialog_login_pin(controller, "2468"));
            auto opened = take_prompt_slot(*controller);
            // The login's payload check reads the notebook and hands the reading on.
            bool parsed = false;
            if (opened && opened->notebook.has_value()) {
              parsed = complete_notebook_state(std::move(*opened->notebook), opened->vault.id).has_value();
            } else if (opened) {
              parsed = parse_notebook_state(opened->payload, opened->vault.id).has_value();
            }
            if (!reply || !parsed)
              std::printf("unexpected: the right PIN did not open (%s)\n",
                          reply ? "not parsed" : reply.error().c_str());
          },
          kWarmUpRounds, &right_first);
      const Summary peer = measure(
          [&] {
            (void)pbkdf2_pin_kdf().derive(bytes_of("2468"), salt, kPinIterations);
            auto plain = open_vault_payload(f.vault, f.key);
            auto parsed = boost::json::parse(
                std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
            if (!parsed.is_object()) std::printf("unexpected payload\n");
          },
          kWarmUpRounds, &peer_first);
      std::printf("derivation + AES-GCM open + Boost.JSON parse: %.1f ms elapsed, %.1f ms CPU\n", peer.wall,
                  peer.cpu);
      std::printf(
          "(both after %d untimed rounds, since the floor parses on heap pages building the fixture left and "
          "the unlock on the blocking pool's cold heaps; the first untimed round took %.1f ms unlocking, "
          "%.1f ms for the floor)\n",
          kWarmUpRounds, right_first, peer_first);
      print_ratio("right PIN to the parsed notebook, 10000 notes", right, peer, " (target <= 1.5x)");
      const PeakResident peak = measure_peak_resident([&] {
        auto reply = run_on(*runtime, dialog_login_pin(controller, "2468"));
        auto opened = take_prompt_slot(*controller);
        if (reply && opened && opened->notebook.has_value())
          (void)complete_notebook_state(std::move(*opened->notebook), opened->vault.id);
      });
      print_peak_resident("a right-PIN unlock to the parsed notebook", peak, f.json.size());
    }
    fs::remove_all(f.dir);
  }
  runtime->shutdown();
  pool->join();
  return 0;
}
