// The program's own sync run (run_bucket_sync, what the controller calls)
// against the S3 test server on 127.0.0.1: the first push of 1,000 new notes
// (2-20 KB bodies, one in ten with a 50-200 KB image) and the pull of the
// same into a new device, each beside a plain libcurl multi loop that PUTs or
// GETs the same objects, P = 8 at a time. Twice: straight to the server, and
// through a proxy that adds 30 ms to every request, as a distant bucket does
// (the loop goes through the same proxy). The server and the machine's load
// weigh more than either side, so each comparison is made in several rounds,
// each into a bucket of its own, ours first in even rounds and the loop first
// in odd ones; prints each round's ratios and their minimum and median beside
// their goals, and once per setting the engine storing and reading one object
// at a time (no runner) for contrast. Needs node and the test peers in
// tests/peers.
#include <curl/curl.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/peak_memory.hpp"
#include "bench/support/timing.hpp"
#include "core/s3/key_layout.hpp"
#include "core/s3/s3_client.hpp"
#include "core/s3/sigv4.hpp"
#include "core/sync/object_id.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/sync_cursor_writeback.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "tests/support/loopback_proxy.hpp"
#include "tests/support/s3rver_process.hpp"
#include "tests/unit/core/sync/engine_fixture.hpp"

namespace {

using namespace tarnix;
using namespace tarnix::sync_test;
using namespace tarnix::bench;
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 1000;
constexpr long kParallel = 8;
constexpr std::chrono::milliseconds kLatency{30};

// The CPU time a process has used so far, all its threads, from /proc.
double process_cpu_ms_of(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char text[1024] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // Fields 14 and 15, user and system time in clock ticks, come after the
  // name's closing parenthesis (field 2) and eleven more fields.
  const char* at = std::strrchr(text, ')');
  if (!at || n == 0) return 0;
  unsigned long user = 0, system = 0;
  if (std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
    return 0;
  return static_cast<double>(user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A step's elapsed seconds as the step reports them, and the CPU time this
// process and the server used over it (ms).
struct StepCost {
  double seconds = 0;
  double cpu = 0;
  double server = 0;
};

template <class Step>
StepCost cost_of(pid_t server, Step step) {
  const double cpu = process_cpu_ms();
  const double server_cpu = process_cpu_ms_of(server);
  const double seconds = step();
  return {seconds, process_cpu_ms() - cpu, process_cpu_ms_of(server) - server_cpu};
}

std::string random_base64(std::mt19937_64& rng, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(n, 'A');
  for (char& c : out) c = kAlphabet[rng() % 64];
  return out;
}

std::vector<Note> make_notes() {
  std::mt19937_64 rng(7);
  std::vector<Note> notes;
  for (int i = 0; i < kNotes; ++i) {
    std::string body = "<p>" + random_base64(rng, 2000 + rng() % 18000) + "</p>";
    if (i % 10 == 0)
      body += "<img src=\"data:image/png;base64," + random_base64(rng, 50000 + rng() % 150000) + "\">";
    notes.push_back(make_note("note-" + std::to_string(i), "Note " + std::to_string(i), body, i + 1, i + 1));
  }
  return notes;
}

struct Transfer {
  std::string url;
  std::vector<std::uint8_t> body;  // PUT body; empty for GET
  S3HeaderMap headers;
  std::string received;
  curl_slist* list = nullptr;
};

std::size_t sink(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->received.append(data, size * count);
  return size * count;
}

// Sends every transfer with libcurl's multi interface, `kParallel` at a time.
double curl_multi_seconds(std::vector<Transfer>& transfers, bool put) {
  const S3Credentials credentials{"S3RVER", SecureString("S3RVER")};
  for (Transfer& t : transfers) {
    auto url = boost::urls::parse_uri(t.url).value();
    t.headers = sign_s3_request_v4(put ? "PUT" : "GET", url, "us-east-1", "s3", credentials, {}, t.body,
                                   std::chrono::system_clock::now());
  }
  const auto start = Clock::now();
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, kParallel);
  std::size_t next = 0, running_handles = 0;
  auto add = [&] {
    Transfer& t = transfers[next++];
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
    for (const auto& [name, value] : t.headers)
      t.list = curl_slist_append(t.list, (name + ": " + value).c_str());
    t.list = curl_slist_append(t.list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.list);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    if (put) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    }
    curl_multi_add_handle(multi, easy);
    ++running_handles;
  };
  while (next < transfers.size() && running_handles < static_cast<std::size_t>(kParallel)) add();
  while (running_handles > 0) {
    int still = 0;
    curl_multi_perform(multi, &still);
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      curl_multi_remove_handle(multi, msg->easy_handle);
      curl_easy_cleanup(msg->easy_handle);
      curl_slist_free_all(t->list);
      t->list = nullptr;
      --running_handles;
      if (next < transfers.size()) add();
    }
  }
  curl_multi_cleanup(multi);
  return seconds_since(start);
}

struct Ratios {
  std::vector<double> values;
  void add(double ours, double peer) { values.push_back(ours / peer); }
  double min() const { return *std::ranges::min_element(values); }
  double middle() const { return median(values); }
};

class FixedSecret final : public platform::SecretStore {
 public:
  platform::PlatformStatus store_secret(const VaultId&, std::string_view) override { return {}; }
  std::optional<SecureString> load_secret(const VaultId&) override { return SecureString("S3RVER"); }
  void delete_secret(const VaultId&) override {}
};

S3SyncConfig config_for(const std::string& endpoint, const std::string& bucket) {
  S3SyncConfig config;
  config.endpoint = endpoint;
  config.region = "us-east-1";
  config.bucket = bucket;
  config.path_style = true;
  config.access_key_id = "S3RVER";
  return config;
}

// One device's vault of the program: the document, its key and file.
struct Device {
  NotebookVault vault;
  VaultKey key;
  std::filesystem::path file;
};

Device new_device() {
  static int count = 0;
  Device d;
  d.key = new_vault_key();
  std::string plain;
  write_notebook_state_json(state_of({}), plain);
  d.vault =
      create_vault_with_new_phrase({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, d.key)
          .value()
          .vault;
  d.file = std::filesystem::temp_directory_path() /
           ("tarnix-bench-sync-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
  return d;
}

desktop::SyncRunOutcome run_sync(const Device& d, const S3SyncConfig& config, bool pull) {
  return desktop::run_bucket_sync(desktop::BucketSyncInput{Wire{d.vault.id, config, std::nullopt},
                                                           d.vault,
                                                           d.key,
                                                           std::make_shared<FixedSecret>(),
                                                           pull,
                                                           std::nullopt,
                                                           {},
                                                           std::nullopt,
                                                           {}});
}

void expect_status(const desktop::SyncRunOutcome& outcome, std::string_view status) {
  if (outcome.status_text != status) {
    std::fprintf(stderr, "unexpected: %s\n", outcome.status_text.c_str());
    std::exit(1);
  }
}

struct Setting {
  const char* name;
  std::string endpoint;
  int rounds;
  double push_goal;
  double pull_goal;
};

struct Figures {
  Ratios push, pull;
  double serial_push = 0, serial_pull = 0;  // one at a time, to the loop
};

// The rounds of one setting; `objects` (keys and sealed bytes of a push) are
// taken from the first push made.
Figures run_setting(const Setting& setting, pid_t server_pid,
                    std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& objects) {
  Figures figures;
  std::printf(
      "%s: %d rounds, each into a bucket of its own; ours first in even rounds, libcurl first in odd\n",
      setting.name, setting.rounds);
  for (int round = 0; round <= setting.rounds; ++round) {
    // The last round is the engine one object at a time, beside the loop.
    const bool serial = round == setting.rounds;
    const std::string bucket = std::string(setting.name).substr(0, 4) + std::to_string(round);
    const S3SyncConfig config = config_for(setting.endpoint, bucket);
    const auto client = std::make_shared<S3Client>(config, SecureString("S3RVER"),
                                                   platform::make_s3_http_agent(), test_vault_id());
    const bool ours_first = round % 2 == 0;

    // The program's push: a device whose bucket holds its empty checkpoint
    // pushes 1,000 new notes. Without a runner: the same engine steps on a
    // context of the test vault.
    Device device = new_device();
    NotebookState state = state_of(make_notes());
    SyncContext context = make_context(client);
    if (serial) {
      state.sync = sync_run(context, state_of({}), false).value().sync;
    } else {
      auto first = run_sync(device, config, false);
      expect_status(first, desktop::kPushedText);
      state.sync = first.cursor;
      device.vault =
          desktop::seal_notebook_into(state, device.vault, device.key, device.file, kVaultFileLimit).value();
    }
    StepCost push_cost;
    std::vector<WrittenObject> written;
    auto push = [&] {
      push_cost = cost_of(server_pid, [&] {
        const auto start = Clock::now();
        if (serial) {
          (void)push_local_changes(context, state).value();
        } else {
          auto pushed = run_sync(device, config, false);
          expect_status(pushed, desktop::kPushedText);
          written = std::move(pushed.stored_objects);
        }
        return seconds_since(start);
      });
    };
    if (ours_first || objects.empty()) push();
    if (objects.empty()) {
      S3Client reader(config, SecureString("S3RVER"), platform::make_s3_http_agent(), device.vault.id);
      for (const WrittenObject& w : written)
        objects.emplace_back(sync_object_key(reader, w.name).value(),
                             reader.get_sync_object(w.name, kBlobObjectLimit).value());
    }

    std::vector<Transfer> puts, gets;
    for (const auto& [key, bytes] : objects) {
      Transfer put;
      put.url = setting.endpoint + "/" + bucket + "/peer/" + key;
      put.body = bytes;
      puts.push_back(std::move(put));
      Transfer get;
      get.url = setting.endpoint + "/" + bucket + "/peer/" + aws_uri_encode(key, false);
      gets.push_back(std::move(get));
    }
    const StepCost curl_put = cost_of(server_pid, [&] { return curl_multi_seconds(puts, true); });
    if (push_cost.seconds == 0) push();

    // The program's pull: a new device of the same vault (no cursor, no
    // notes) adopts the checkpoint and reads every change record and blob.
    StepCost pull_cost;
    std::size_t pulled_notes = 0;
    const NotebookState empty = serial ? sync_run(context, state_of({}), false).value() : NotebookState{};
    if (!serial) {
      device.vault =
          desktop::seal_notebook_into(state_of({}), device.vault, device.key, device.file, kVaultFileLimit)
              .value();
    }
    auto pull = [&] {
      pull_cost = cost_of(server_pid, [&] {
        const auto start = Clock::now();
        if (serial) {
          pulled_notes = pull_remote_changes(context, empty, false).value().notes.size();
        } else {
          auto pulled = run_sync(device, config, true);
          expect_status(pulled, desktop::kUpToDateText);
          pulled_notes = pulled.pulled_state ? pulled.pulled_state->notes.size() : 0;
        }
        return seconds_since(start);
      });
    };
    if (ours_first) pull();
    const StepCost curl_get = cost_of(server_pid, [&] { return curl_multi_seconds(gets, false); });
    if (!ours_first) pull();
    std::filesystem::remove(device.file);
    if (pulled_notes != static_cast<std::size_t>(kNotes))
      std::fprintf(stderr, "unexpected: %zu notes pulled\n", pulled_notes);

    const char* what = serial ? "one at a time" : "round";
    std::printf(
        "  %s %d: push %.3f s, libcurl PUT x%ld %.3f s (ratio %.2f); pull %.3f s, libcurl GET x%ld %.3f s "
        "(ratio %.2f)\n",
        what, round, push_cost.seconds, kParallel, curl_put.seconds, push_cost.seconds / curl_put.seconds,
        pull_cost.seconds, kParallel, curl_get.seconds, pull_cost.seconds / curl_get.seconds);
    // This process's and the server's CPU time per object.
    const double n = static_cast<double>(objects.size());
    std::printf(
        "    CPU per object: push %.3f ms (server %.3f), PUT %.3f ms (server %.3f); pull %.3f ms (server "
        "%.3f), "
        "GET %.3f ms (server %.3f)\n",
        push_cost.cpu / n, push_cost.server / n, curl_put.cpu / n, curl_put.server / n, pull_cost.cpu / n,
        pull_cost.server / n, curl_get.cpu / n, curl_get.server / n);
    if (serial) {
      figures.serial_push = push_cost.seconds / curl_put.seconds;
      figures.serial_pull = pull_cost.seconds / curl_get.seconds;
    } else {
      figures.push.add(push_cost.seconds, curl_put.seconds);
      figures.pull.add(pull_cost.seconds, curl_get.seconds);
    }
  }
  return figures;
}

void print_figures(const Setting& setting, const Figures& f) {
  std::printf(
      "%s, push to libcurl PUT x%ld: ratio min %.2f, median %.2f (goal <= %.2f); one at a time %.2f\n",
      setting.name, kParallel, f.push.min(), f.push.middle(), setting.push_goal, f.serial_push);
  std::printf(
      "%s, pull to libcurl GET x%ld: ratio min %.2f, median %.2f (goal <= %.2f); one at a time %.2f\n",
      setting.name, kParallel, f.pull.min(), f.pull.middle(), setting.pull_goal, f.serial_pull);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<std::string> buckets{"bench", "stra0", "stra1", "stra2", "stra3", "stra4",
                                         "stra5", "with0", "with1", "with2", "with3"};
  auto server = testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, buckets);
  if (!server) {
    std::fprintf(stderr, "the S3 test server did not start\n");
    return 1;
  }
  const std::string direct = "http://127.0.0.1:" + std::to_string(server->port());
  const pid_t server_pid = server->pid();
  testing_support::LoopbackProxy proxy(server->port(), kLatency);

  // Warm the server up first (its first requests are slower), so that neither
  // side of a comparison pays for that; and the engine's own kinds of request
  // (create-only writes, listings, checkpoint reads) with an untimed push and
  // pull of the same notes.
  {
    std::vector<Transfer> warm_puts, warm_gets;
    const std::vector<Note> notes = make_notes();
    for (std::size_t i = 0; i < notes.size(); ++i) {
      Transfer put;
      put.url = direct + "/bench/warm/" + std::to_string(i);
      put.body.assign(notes[i].body.begin(), notes[i].body.end());
      warm_puts.push_back(std::move(put));
      Transfer get;
      get.url = direct + "/bench/warm/" + std::to_string(i);
      warm_gets.push_back(std::move(get));
    }
    curl_multi_seconds(warm_puts, true);
    curl_multi_seconds(warm_gets, false);
    const S3SyncConfig config = config_for(direct, "bench");
    Device device = new_device();
    NotebookState state = state_of(make_notes());
    state.sync = run_sync(device, config, false).cursor;
    device.vault =
        desktop::seal_notebook_into(state, device.vault, device.key, device.file, kVaultFileLimit).value();
    expect_status(run_sync(device, config, false), desktop::kPushedText);
    device.vault =
        desktop::seal_notebook_into(state_of({}), device.vault, device.key, device.file, kVaultFileLimit)
            .value();
    expect_status(run_sync(device, config, true), desktop::kUpToDateText);
    std::filesystem::remove(device.file);
  }

  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> objects;
  const Setting straight{"straight to the server", direct, 5, 1.05, 1.25};
  const Setting latency{"with 30 ms per request", proxy.base_url(), 3, 1.15, 1.25};
  const Figures straight_figures = run_setting(straight, server_pid, objects);
  const Figures latency_figures = run_setting(latency, server_pid, objects);
  std::printf("objects: %zu\n", objects.size());
  print_figures(straight, straight_figures);
  print_figures(latency, latency_figures);
  print_peak_resident_memory();
  proxy.stop();
  curl_global_cleanup();
  return 0;
}
