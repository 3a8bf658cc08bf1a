// Start-up to an editable note: the time from exec of
// `tarnixleaf --self-test-launch-draft` to the moment its first pass finds the
// launch draft editable, beside a bare GTK + WebKitGTK window loading an empty
// page (the toolkit's floor). Both programs write the steady clock's reading
// to the file named by TARNIX_DRAFT_READY_FILE; the steady clock is the same
// for every process of the machine. Starts alternate; one unmeasured start of
// each warms the caches first. Prints the medians and the ratio to the 0.5 s
// target.
// Needs a display: ./scripts/with-test-session build/<dir>/bench/startup/bench_startup
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kStarts = 10;
constexpr double kTargetMs = 500.0;
constexpr std::string_view kPassLine = "Notebook launch draft test passed.";

long long steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Starts `argv`, waits for it to end, and answers the milliseconds from exec
// to its mark; none when it failed or wrote no mark.
std::optional<double> measure(const std::vector<std::string>& argv, const std::filesystem::path& mark,
                              bool expect_pass_line) {
  std::filesystem::remove(mark);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const std::string mark_env = "TARNIX_DRAFT_READY_FILE=" + mark.string();
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TARNIX_DRAFT_READY_FILE=", 24) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(mark_env.c_str()));
  env.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const long long exec_at = steady_ns();
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d: %s\n", argv[0].c_str(), status, out.c_str());
    return std::nullopt;
  }
  if (expect_pass_line && out.find(kPassLine) == std::string::npos) {
    std::fprintf(stderr, "%s did not pass: %s\n", argv[0].c_str(), out.c_str());
    return std::nullopt;
  }
  std::ifstream in(mark);
  long long ready_at = 0;
  if (!(in >> ready_at) || ready_at < exec_at) return std::nullopt;
  return static_cast<double>(ready_at - exec_at) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup needs a display: run it with ./scripts/with-test-session\n");
    return 2;
  }
  const auto folder =
      std::filesystem::temp_directory_path() / ("tarnix-bench-startup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto mark = folder / "ready";
  const std::vector<std::string> ours = {TARNIXLEAF_BINARY, "--self-test-launch-draft"};
  const std::vector<std::string> bare = {BARE_WINDOW_BINARY};

  std::vector<double> ours_ms, bare_ms;
  bool failed = !measure(bare, mark, false) || !measure(ours, mark, true);  // warm-up
  for (int run = 0; run < kStarts && !failed; ++run) {
    const auto b = measure(bare, mark, false);
    const auto o = measure(ours, mark, true);
    if (!b || !o) {
      failed = true;
      break;
    }
    bare_ms.push_back(*b);
    ours_ms.push_back(*o);
  }
  std::filesystem::remove_all(folder);
  if (failed) {
    std::fprintf(stderr, "a start-up run failed\n");
    return 1;
  }
  const double floor = median(bare_ms), draft = median(ours_ms);
  std::printf("medians of %d starts, from exec:\n", kStarts);
  std::printf("  bare GTK + WebKitGTK window, empty page loaded:       %7.0f ms\n", floor);
  std::printf("  tarnixleaf --self-test-launch-draft, draft editable:  %7.0f ms\n", draft);
  std::printf("  ratio to the %.1f s target:                          %7.2fx\n", kTargetMs / 1000,
              draft / kTargetMs);
  std::printf("  ratio to the toolkit's floor:                         %7.2fx\n", draft / floor);
  return 0;
}
