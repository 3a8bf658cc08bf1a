// The PIN login's cost beside its key derivations. A wrong PIN through the
// login dialog's command body (the lock-out reset before each try) beside
// two raw PBKDF2 derivations, for a one-note and a 10,000-note vault (target:
// at most 1.05x). Then the right PIN of the 10,000-note vault up to the
// parsed notebook beside one derivation, the AES-GCM open and a Boost.JSON
// parse of the payload. Prints the median elapsed time, the least CPU time
// of the rounds and the ratios of both, and each side's page faults and heap
// growth a run. Last, the first right-PIN unlock in a
// fresh process beside the floor's first round in a fresh process: the bench
// runs itself again for each (--first-unlock / --first-floor DIR), as a
// person's first unlock after starting the program.
// Between the two, the unlock's steps (derivation, file read and payload
// decoding, AES-GCM open, notebook reading, ids, release) timed alone on the
// blocking pool, to show where the time above the floor goes; and
// `--unlock-rounds N` runs only N right-PIN unlocks, for a profiler.
#include <stdio.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/peak_memory.hpp"
#include "bench/support/plain_vault.hpp"
#include "bench/support/run_costs.hpp"
#include "bench/support/run_on.hpp"
#include "bench/support/timing.hpp"
#include "core/records/notebook_state.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/flow_files.hpp"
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

struct Fixture {
  fs::path dir;
  NotebookVault vault;
  VaultKey key;
  std::string json;
  UnlockConfig config;
};

// Where a fresh process finds the fixture's vault key, for the floor.
fs::path key_path(const fs::path& dir) {
  return dir / "bench-vault-key";
}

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
  f.config = config;
  std::ofstream(key_path(f.dir), std::ios::binary)
      .write(reinterpret_cast<const char*>(f.key.bytes().data()), VaultKey::kSize);
  return f;
}

constexpr const char* kRightPin = "2468";
const std::array<std::uint8_t, 16> kFloorSalt{};

// One right-PIN unlock through the login dialog up to the parsed notebook;
// `costs` is told when the notebook is held.
void unlock_round(platform::Runtime& runtime, const std::shared_ptr<Controller>& controller,
                  RunCosts* costs = nullptr) {
  auto reply = run_on(runtime, dialog_login_pin(controller, kRightPin));
  auto opened = take_prompt_slot(*controller);
  // The login's payload check reads the notebook and hands the reading on.
  std::optional<NotebookState> notebook;
  if (opened && opened->notebook.has_value()) {
    if (auto done = complete_notebook_state(std::move(*opened->notebook), opened->vault.id))
      notebook = std::move(*done);
  } else if (opened) {
    if (auto done = parse_notebook_state(opened->payload, opened->vault.id)) notebook = std::move(*done);
  }
  const bool parsed = notebook.has_value();
  if (costs) costs->at_fullest();
  if (!reply || !parsed)
    std::printf("unexpected: the right PIN did not open (%s)\n",
                reply ? "not parsed" : reply.error().c_str());
}

// Its floor: one derivation, the AES-GCM open and a Boost.JSON parse, in
// plain memory (not the program's own buffers, which the unlock measures).
// `kept`, when given, is the floor's plaintext block kept between its rounds,
// as the program keeps its freed vault-sized blocks; a fresh process's first
// round has none.
void floor_round(const NotebookVault& vault, const VaultKey& key, RunCosts* costs = nullptr,
                 PlainBytes* kept = nullptr) {
  (void)pbkdf2_pin_kdf().derive(bytes_of(kRightPin), kFloorSalt, kPinIterations);
  PlainBytes fresh(0);
  PlainBytes& plain = kept ? *kept : fresh;
  if (!open_payload_plainly_into(vault.payload, vault.id, key, plain)) {
    std::printf("unexpected: the floor did not open the payload\n");
    return;
  }
  auto parsed = boost::json::parse(plain.text());
  if (costs) costs->at_fullest();
  if (!parsed.is_object()) std::printf("unexpected payload\n");
}

// The calling thread's CPU time so far, in milliseconds.
double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The right-PIN unlock's steps one after another on the blocking pool, where
// the unlock runs them, each timed on its own: where the unlock's time goes
// beside its floor. Prints each step's median elapsed and CPU time of
// kRounds rounds.
constexpr int kSteps = 6;
using StepTimes = std::array<std::pair<double, double>, kSteps>;  // elapsed, CPU

StepTimes unlock_steps_once(Controller& controller, const fs::path& dir, const UnlockConfig& config) {
  StepTimes times{};
  const auto& slots = controller.flow_slots();
  int step = 0;
  auto start = Clock::now();
  double cpu_start = thread_cpu_ms();
  const auto mark = [&] {
    times[step++] = {ms_since(start), thread_cpu_ms() - cpu_start};
    start = Clock::now();
    cpu_start = thread_cpu_ms();
  };
  auto opened = unlock_with_pin(config, kRightPin, *slots.pin_kdf);
  mark();
  auto document = read_large_vault_with(slots.files, platform::vault_file_path(dir));
  mark();
  auto plain = open_vault_payload(*document, opened->key);
  mark();
  auto state = parse_notebook_state_text(*plain);
  mark();
  auto done = complete_notebook_state(std::move(*state), document->id);
  WipedNotebookState notebook(std::move(*done));
  mark();
  {
    const auto gone = std::move(notebook);
    const auto text = std::move(*plain);
    const auto read = std::move(*document);
  }
  mark();
  return times;
}

void print_unlock_steps(platform::Runtime& runtime, platform::BlockingPool& pool, Controller& controller,
                        const fs::path& dir, const UnlockConfig& config) {
  static constexpr const char* kNames[kSteps] = {
      "key derivation (the PIN slot)", "vault file read and payload decoded",
      "payload opened (AES-GCM)",      "payload read as a notebook",
      "notebook ids completed",        "all of it released"};
  std::array<std::vector<double>, kSteps> wall, cpu;
  for (int r = 0; r < kWarmUpRounds + kRounds; ++r) {
    auto times = run_on(
        runtime, platform::run_blocking(pool, [&] { return unlock_steps_once(controller, dir, config); }));
    if (!times) {
      std::printf("unexpected: the steps did not run\n");
      return;
    }
    if (r < kWarmUpRounds) continue;
    for (int i = 0; i < kSteps; ++i) {
      wall[i].push_back((*times)[i].first);
      cpu[i].push_back((*times)[i].second);
    }
  }
  std::printf("the unlock's steps on the blocking pool (medians of %d rounds):\n", kRounds);
  double wall_sum = 0;
  double cpu_sum = 0;
  for (int i = 0; i < kSteps; ++i) {
    const double w = median(wall[i]);
    const double c = median(cpu[i]);
    wall_sum += w;
    cpu_sum += c;
    std::printf("  %-40s %7.1f ms elapsed, %7.1f ms CPU\n", kNames[i], w, c);
  }
  std::printf("  %-40s %7.1f ms elapsed, %7.1f ms CPU\n", "sum of the steps", wall_sum, cpu_sum);
}

// The median elapsed time and the least CPU time of the rounds: the CPU
// time counts the work of every thread (the login derives on the blocking
// pool) and not the waits of a busy machine.
struct Summary {
  double wall = 0;
  double cpu = 0;
};

// One side's rounds: untimed ones first (the first one's time kept), then
// timed ones, summed up as their median elapsed time and least CPU time.
// `costs`, when given, sums the page faults and heap growth of the timed
// rounds (the round itself tells it when it is fullest). Every figure of
// this bench, the program's side and its floor alike, is timed by it.
class Rounds {
 public:
  explicit Rounds(RunCosts* costs = nullptr) : costs_(costs) {}

  template <class F>
  void untimed(F& run) {
    const auto start = Clock::now();
    run();
    if (first_ < 0) first_ = ms_since(start);
  }

  template <class F>
  void timed(F& run) {
    if (costs_) costs_->start();
    const double cpu_start = process_cpu_ms();
    const auto start = Clock::now();
    run();
    wall_.push_back(ms_since(start));
    if (costs_) costs_->finish();
    const double used = process_cpu_ms() - cpu_start;
    cpu_ = wall_.size() == 1 ? used : std::min(cpu_, used);
  }

  Summary summary() const { return {median(wall_), cpu_}; }
  // The first untimed round's elapsed time; 0 when there was none.
  double first() const { return first_ < 0 ? 0 : first_; }

 private:
  RunCosts* costs_;
  std::vector<double> wall_;
  double cpu_ = 0;
  double first_ = -1;
};

template <class F>
Summary measure(F run) {
  Rounds rounds;
  for (int r = 0; r < kRounds; ++r) rounds.timed(run);
  return rounds.summary();
}

// As measure, for two sides whose rounds take turns, so that a machine that
// grows busier or quieter during the bench weighs on both sides alike; each
// side runs `warm_up` untimed rounds first.
struct InTurns {
  Summary a, b;
  double first_a = 0, first_b = 0;  // each side's first untimed round
};
template <class A, class B>
InTurns measure_in_turns(A a, B b, int warm_up, RunCosts* costs_a, RunCosts* costs_b) {
  Rounds side_a(costs_a), side_b(costs_b);
  for (int r = 0; r < warm_up; ++r) {
    side_a.untimed(a);
    side_b.untimed(b);
  }
  for (int r = 0; r < kRounds; ++r) {
    side_a.timed(a);
    side_b.timed(b);
  }
  return {side_a.summary(), side_b.summary(), side_a.first(), side_b.first()};
}

void print_ratio(const char* what, const Summary& a, const Summary& b, const char* target) {
  std::printf(
      "%s: %.1f ms elapsed, %.1f ms CPU; ratio %.3fx CPU, %.3fx elapsed%s; floor %.1f ms elapsed, %.1f ms "
      "CPU\n",
      what, a.wall, a.cpu, a.cpu / b.cpu, a.wall / b.wall, target, b.wall, b.cpu);
}

void print_costs(const char* what, double faults, double heap_growth_mib) {
  std::printf("  %s: %.0f page faults and %.1f MiB of heap growth a run\n", what, faults, heap_growth_mib);
}
void print_costs(const char* what, const RunCosts& costs) {
  print_costs(what, costs.faults_a_run(), costs.heap_growth_mib_a_run());
}

// The one round a fresh process timed.
struct FreshRound {
  Summary timed{-1, -1};
  double faults = 0;
  double heap_growth_mib = 0;
};

// Runs this bench again with `flag` and the fixture's folder; returns what
// the one round that process timed cost.
FreshRound run_fresh(const char* flag, const fs::path& dir) {
  const std::string command =
      fs::read_symlink("/proc/self/exe").string() + " " + flag + " '" + dir.string() + "'";
  FreshRound round;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    if (std::fscanf(out, "%lf %lf %lf %lf", &round.timed.wall, &round.timed.cpu, &round.faults,
                    &round.heap_growth_mib) != 4)
      round.timed = {-1, -1};
    ::pclose(out);
  }
  return round;
}

constexpr int kFreshRuns = 5;

// The first round of each side in fresh processes, taken in turns; the median
// of the processes' figures.
void print_first_rounds(const fs::path& dir) {
  std::vector<double> unlock_wall, unlock_cpu, floor_wall, floor_cpu;
  std::vector<double> unlock_faults, unlock_growth, floor_faults, floor_growth;
  for (int r = 0; r < kFreshRuns; ++r) {
    const FreshRound unlock = run_fresh("--first-unlock", dir);
    const FreshRound floor = run_fresh("--first-floor", dir);
    if (unlock.timed.wall < 0 || floor.timed.wall < 0) {
      std::printf("unexpected: a fresh process did not report its round\n");
      return;
    }
    unlock_wall.push_back(unlock.timed.wall);
    unlock_cpu.push_back(unlock.timed.cpu);
    floor_wall.push_back(floor.timed.wall);
    floor_cpu.push_back(floor.timed.cpu);
    unlock_faults.push_back(unlock.faults);
    unlock_growth.push_back(unlock.heap_growth_mib);
    floor_faults.push_back(floor.faults);
    floor_growth.push_back(floor.heap_growth_mib);
  }
  const Summary unlock{median(unlock_wall), median(unlock_cpu)};
  const Summary floor{median(floor_wall), median(floor_cpu)};
  std::printf(
      "first round in a fresh process (median of %d processes each): floor %.1f ms elapsed, %.1f ms CPU\n",
      kFreshRuns, floor.wall, floor.cpu);
  print_ratio("first right PIN in a fresh process to the parsed notebook, 10000 notes", unlock, floor,
              " (target <= 2x)");
  print_costs("first unlock in a fresh process (medians)", median(unlock_faults), median(unlock_growth));
  print_costs("its floor in a fresh process (medians)", median(floor_faults), median(floor_growth));
}

// The child's side: one round, timed, in a process that has done nothing
// else; prints "elapsed-ms cpu-ms page-faults heap-growth-MiB".
int first_round(const std::string& flag, const fs::path& dir) {
  RunCosts costs;
  Rounds rounds(&costs);
  if (flag == "--first-unlock") {
    auto runtime = platform::Runtime::start("bench-first", 2);
    auto pool = std::make_shared<platform::BlockingPool>(2);
    ControllerServices s;
    s.data_dir = dir;
    s.runtime = runtime;
    s.blocking = pool;
    s.clock = platform::system_clock();
    auto controller = new_controller(std::move(s), true);
    auto run = [&] { unlock_round(*runtime, controller, &costs); };
    rounds.timed(run);
    controller.reset();
    runtime->shutdown();
    pool->join();
  } else {
    // The vault as the floor's rounds take it: read and decoded beforehand.
    auto vault = read_vault_file(platform::vault_file_path(dir));
    std::array<std::uint8_t, VaultKey::kSize> key_bytes{};
    std::ifstream(key_path(dir), std::ios::binary)
        .read(reinterpret_cast<char*>(key_bytes.data()), VaultKey::kSize);
    const VaultKey key{std::span<const std::uint8_t, VaultKey::kSize>(key_bytes)};
    if (!vault) return 1;
    auto run = [&] { floor_round(*vault, key, &costs); };
    rounds.timed(run);
  }
  const Summary timed = rounds.summary();
  std::printf("%.3f %.3f %.0f %.3f\n", timed.wall, timed.cpu, costs.faults_a_run(),
              costs.heap_growth_mib_a_run());
  return 0;
}

// Only right-PIN unlocks of the 10,000-note vault, `rounds` of them, for a
// profiler to look at.
int unlock_rounds_only(int rounds) {
  auto runtime = platform::Runtime::start("bench-flows", 2);
  auto pool = std::make_shared<platform::BlockingPool>(2);
  auto f = write_fixture(10'000, kRightPin);
  ControllerServices s;
  s.data_dir = f.dir;
  s.runtime = runtime;
  s.blocking = pool;
  s.clock = platform::system_clock();
  auto controller = new_controller(std::move(s), true);
  for (int r = 0; r < rounds; ++r) unlock_round(*runtime, controller);
  controller.reset();
  fs::remove_all(f.dir);
  runtime->shutdown();
  pool->join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--unlock-rounds")
    return unlock_rounds_only(std::atoi(argv[2]));
  if (argc == 3) return first_round(argv[1], argv[2]);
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
      RunCosts right_costs;
      RunCosts peer_costs;
      PlainBytes floor_plain(0);
      const InTurns turns = measure_in_turns([&] { unlock_round(*runtime, controller, &right_costs); },
                                             [&] { floor_round(f.vault, f.key, &peer_costs, &floor_plain); },
                                             kWarmUpRounds, &right_costs, &peer_costs);
      const Summary& right = turns.a;
      const Summary& peer = turns.b;
      std::printf("derivation + AES-GCM open + Boost.JSON parse: %.1f ms elapsed, %.1f ms CPU\n", peer.wall,
                  peer.cpu);
      std::printf(
          "(both after %d untimed rounds, the two sides' rounds taking turns, since the floor parses on heap "
          "pages building the fixture left and "
          "the unlock on the blocking pool's cold heaps; the first untimed round took %.1f ms unlocking, "
          "%.1f ms for the floor)\n",
          kWarmUpRounds, turns.first_a, turns.first_b);
      print_ratio("right PIN to the parsed notebook, 10000 notes", right, peer, " (target <= 1.5x)");
      print_costs("the unlock", right_costs);
      print_costs("its floor", peer_costs);
      const PeakResident peak = measure_peak_resident([&] {
        auto reply = run_on(*runtime, dialog_login_pin(controller, "2468"));
        auto opened = take_prompt_slot(*controller);
        if (reply && opened && opened->notebook.has_value())
          (void)complete_notebook_state(std::move(*opened->notebook), opened->vault.id);
      });
      print_peak_resident("a right-PIN unlock to the parsed notebook", peak, f.json.size());
      print_unlock_steps(*runtime, *pool, *controller, f.dir, f.config);
      print_first_rounds(f.dir);
    }
    fs::remove_all(f.dir);
  }
  runtime->shutdown();
  pool->join();
  return 0;
}
