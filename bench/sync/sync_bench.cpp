// The sync engine against the S3 test server on 127.0.0.1: the first push of
// 1,000 new notes (2-20 KB bodies, one in ten with a 50-200 KB image) and the
// pull of the same into an empty device, each beside a plain libcurl multi
// loop that PUTs or GETs the same objects, P = 8 at a time. The server and
// the machine's load weigh more than either side, so each comparison is made
// in several rounds, each into a bucket of its own, ours first in even rounds
// and the loop first in odd ones; prints each round's ratios and their
// minimum and median (targets: push at most 1.0, pull at most 1.25). Needs
// node and the test peers in tests/peers.
#include <curl/curl.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/peak_memory.hpp"
#include "bench/support/timing.hpp"
#include "core/s3/key_layout.hpp"
#include "core/s3/s3_client.hpp"
#include "core/s3/sigv4.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/recording_sync_store.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "tests/support/s3rver_process.hpp"
#include "tests/unit/core/sync/engine_fixture.hpp"

namespace {

using namespace tarnix;
using namespace tarnix::sync_test;
using namespace tarnix::bench;
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 1000;
constexpr long kParallel = 8;
constexpr int kRounds = 5;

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
  // How busy the server was: its CPU time over the elapsed time, 1.00 a core.
  double busy() const { return server / (seconds * 1000); }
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

// Sends every transfer with libcurl's multi interface, `kParallel` at a time;
// `create_only` adds the header of the sync engine's create-only writes.
double curl_multi_seconds(std::vector<Transfer>& transfers, bool put, bool create_only = false) {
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
    if (create_only) t.list = curl_slist_append(t.list, "If-None-Match: *");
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

std::shared_ptr<S3Client> client_for(const std::string& endpoint, const std::string& bucket) {
  S3SyncConfig settings;
  settings.endpoint = endpoint;
  settings.bucket = bucket;
  settings.path_style = true;
  settings.access_key_id = "S3RVER";
  return std::make_shared<S3Client>(settings, SecureString("S3RVER"), platform::make_s3_http_agent(),
                                    test_vault_id());
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::string> buckets{"bench"};
  for (int round = 0; round < kRounds; ++round) buckets.push_back("bench" + std::to_string(round));
  auto server = testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, buckets);
  if (!server) {
    std::fprintf(stderr, "the S3 test server did not start\n");
    return 1;
  }
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(server->port());
  const pid_t server_pid = server->pid();

  // Warm the server up first (its first requests are slower), so that neither
  // side of a comparison pays for that.
  {
    std::vector<Transfer> warm_puts, warm_gets;
    const std::vector<Note> notes = make_notes();
    for (std::size_t i = 0; i < notes.size(); ++i) {
      Transfer put;
      put.url = endpoint + "/bench/warm/" + std::to_string(i);
      put.body.assign(notes[i].body.begin(), notes[i].body.end());
      warm_puts.push_back(std::move(put));
      Transfer get;
      get.url = endpoint + "/bench/warm/" + std::to_string(i);
      warm_gets.push_back(std::move(get));
    }
    curl_multi_seconds(warm_puts, true);
    curl_multi_seconds(warm_gets, false);
  }
  const auto runner = std::make_shared<ThreadSyncRunner>(kParallel);
  // The engine's own kinds of request too (create-only writes, listings,
  // checkpoint reads): an untimed push and pull of the same notes into the
  // warm-up bucket. Without it the first round's engine side pays for them.
  {
    const auto client = client_for(endpoint, "bench");
    SyncContext context = make_context(client);
    context.runner = runner;
    NotebookState state = sync_run(context, state_of({})).value();
    state.notes = make_notes();
    (void)push_local_changes(context, state).value();
    NotebookState empty = sync_run(make_context(client), state_of({}), /*pull=*/false).value();
    (void)pull_remote_changes(context, empty, false).value();
  }

  std::printf(
      "%d rounds, each into a bucket of its own; ours first in even rounds, libcurl first in odd ones\n",
      kRounds);
  // The keys and sealed bytes of the objects, from the first round's push.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> objects;
  Ratios push_ratios, create_only_ratios, pull_ratios, pull_unlisted_ratios;
  std::size_t pulled_notes = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string bucket = "bench" + std::to_string(round);
    const auto client = client_for(endpoint, bucket);
    const bool ours_first = round % 2 == 0;

    // A device whose bucket holds an empty checkpoint pushes 1,000 new notes.
    SyncContext context = make_context(client);
    context.runner = runner;
    NotebookState state = sync_run(context, state_of({})).value();
    state.notes = make_notes();
    auto recording = std::make_shared<RecordingSyncStore>(client);
    SyncContext pushing = make_context(recording);
    pushing.runner = runner;
    StepCost push_cost;
    auto push = [&] {
      push_cost = cost_of(server_pid, [&] {
        const auto start = Clock::now();
        (void)push_local_changes(pushing, state).value();
        return seconds_since(start);
      });
    };
    if (ours_first || objects.empty()) push();
    if (objects.empty())
      for (const WrittenObject& w : recording->take_written())
        objects.emplace_back(sync_object_key(*client, w.name).value(),
                             client->get_sync_object(w.name, kBlobObjectLimit).value());

    std::vector<Transfer> puts, gets, create_only_puts;
    for (const auto& [key, bytes] : objects) {
      Transfer put;
      put.url = endpoint + "/" + bucket + "/peer/" + key;
      put.body = bytes;
      Transfer create_only = put;
      create_only.url = endpoint + "/" + bucket + "/peer-create-only/" + key;
      create_only_puts.push_back(std::move(create_only));
      puts.push_back(std::move(put));
      Transfer get;
      get.url = endpoint + "/" + bucket + "/" + aws_uri_encode(key, false);
      gets.push_back(std::move(get));
    }
    const StepCost curl_put = cost_of(server_pid, [&] { return curl_multi_seconds(puts, true); });
    // The same writes made create-only, as the engine makes them: what the
    // server's existence check costs it.
    const StepCost curl_create_only =
        cost_of(server_pid, [&] { return curl_multi_seconds(create_only_puts, true, true); });
    if (push_cost.seconds == 0) push();

    // An empty device pulls the same.
    NotebookState empty = sync_run(make_context(client), state_of({}), /*pull=*/false).value();
    StepCost pull_cost;
    auto pull = [&] {
      pull_cost = cost_of(server_pid, [&] {
        const auto start = Clock::now();
        pulled_notes = pull_remote_changes(context, empty, false).value().notes.size();
        return seconds_since(start);
      });
    };
    if (ours_first) pull();
    const StepCost curl_get = cost_of(server_pid, [&] { return curl_multi_seconds(gets, false); });
    if (!ours_first) pull();
    // The pull's listing of the change records alone: a request the GET loop,
    // handed the keys, never makes, and which comes before any read.
    const StepCost listing = cost_of(server_pid, [&] {
      const auto start = Clock::now();
      (void)client->list_sync_objects(SyncListScope::Changes).value();
      return seconds_since(start);
    });

    std::printf(
        "round %d: push %.3f s, libcurl PUT x%ld %.3f s (ratio %.2f), with If-None-Match: * %.3f s "
        "(ratio %.2f); pull %.3f s, libcurl GET x%ld %.3f s (ratio %.2f)\n",
        round, push_cost.seconds, kParallel, curl_put.seconds, push_cost.seconds / curl_put.seconds,
        curl_create_only.seconds, push_cost.seconds / curl_create_only.seconds, pull_cost.seconds, kParallel,
        curl_get.seconds, pull_cost.seconds / curl_get.seconds);
    // This process's CPU time per object (signing and sending; for the engine
    // also planning, sealing and opening): the server's share is not in it.
    const double n = static_cast<double>(objects.size());
    std::printf("  CPU per object: push %.3f ms, libcurl PUT %.3f ms; pull %.3f ms, libcurl GET %.3f ms\n",
                push_cost.cpu / n, curl_put.cpu / n, pull_cost.cpu / n, curl_get.cpu / n);
    // The server's: its CPU time per object, and how busy that kept it (CPU
    // time over elapsed time, 1.00 a core).
    std::printf(
        "  server CPU per object (busy): push %.3f ms (%.2f), PUT %.3f ms (%.2f), create-only PUT %.3f ms "
        "(%.2f); pull %.3f ms (%.2f), GET %.3f ms (%.2f)\n",
        push_cost.server / n, push_cost.busy(), curl_put.server / n, curl_put.busy(),
        curl_create_only.server / n, curl_create_only.busy(), pull_cost.server / n, pull_cost.busy(),
        curl_get.server / n, curl_get.busy());
    std::printf("  the pull's listing alone: %.3f s, server CPU %.1f ms\n", listing.seconds, listing.server);
    push_ratios.add(push_cost.seconds, curl_put.seconds);
    create_only_ratios.add(push_cost.seconds, curl_create_only.seconds);
    pull_ratios.add(pull_cost.seconds, curl_get.seconds);
    pull_unlisted_ratios.add(pull_cost.seconds - listing.seconds, curl_get.seconds);
  }

  std::printf("objects: %zu, notes pulled: %zu\n", objects.size(), pulled_notes);
  std::printf("push to libcurl PUT x%ld: ratio min %.2f, median %.2f (target <= 1.0)\n", kParallel,
              push_ratios.min(), push_ratios.middle());
  std::printf("  push to libcurl PUT x%ld with If-None-Match: *: ratio min %.2f, median %.2f\n", kParallel,
              create_only_ratios.min(), create_only_ratios.middle());
  std::printf("pull to libcurl GET x%ld: ratio min %.2f, median %.2f (target <= 1.25)\n", kParallel,
              pull_ratios.min(), pull_ratios.middle());
  std::printf("  the pull less its round's listing time to libcurl GET x%ld: ratio min %.2f, median %.2f\n",
              kParallel, pull_unlisted_ratios.min(), pull_unlisted_ratios.middle());
  print_peak_resident_memory();
  curl_global_cleanup();
  return 0;
}
