// PUTs 1,000 objects of 4 KiB create-only to the S3 test server through one
// transport, with 1 and 8 callers. In the same run a plain libcurl multi loop
// PUTs the same kind of pre-signed requests over as many connections. Prints
// objects/s, the time ratio (ours / plain curl; target <= 1.0x) and the
// signing time per request.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/s3/s3_client.hpp"
#include "core/s3/s3_executor.hpp"
#include "core/s3/s3_url.hpp"
#include "core/s3/sigv4.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "tests/support/s3rver_process.hpp"

namespace {

using namespace tarnix;
using Clock = std::chrono::steady_clock;

// Both sides send this many objects, so dividing it by each side's seconds gives rates that
// compare directly.
constexpr int kObjects = 1000;
constexpr std::size_t kObjectSize = 4096;

// Builds 64 hex digits, 32 for the run and 32 for the index, and the 65th byte holds the
// terminator. Run 2, index 10 gives 31 zeros and "2", then 31 zeros and "a". A new run number
// therefore gives names that no earlier run used, which create-only PUTs need.
std::string hash_name(int run, int i) {
  char digits[65];
  std::snprintf(digits, sizeof digits, "%032x%032x", run, i);
  return std::string(digits) + ".tarnixblob";
}

// Keeps the signed requests instead of sending them.
struct CaptureTransport final : S3Transport {
  std::vector<S3Request> requests;
  // Answers 201 at once, so the signing client takes the PUT as done and goes on to the next. The
  // append takes no lock, so one thread at a time may sign through it.
  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override {
    requests.push_back(request);
    return S3Response{201, {}, {}};
  }
};

S3SyncConfig settings_for(int port) {
  S3SyncConfig settings;
  settings.endpoint = "http://127.0.0.1:" + std::to_string(port);
  settings.bucket = "bench";
  settings.access_key_id = "S3RVER";
  // The endpoint is an IP address, which can't carry the bucket as a host prefix, so the bucket
  // goes in the path.
  settings.path_style = true;
  return settings;
}

const json::VaultId kVault = *json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// Times signing and sending together, including starting and joining the threads; the transport
// and client are built before the clock starts.
double run_client(int port, int run, int callers, const std::vector<std::uint8_t>& body) {
  auto transport = platform::make_s3_http_agent();
  const S3Client client(settings_for(port), SecureString("S3RVER"), transport, kVault);
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&] {
      // The atomic increment hands each index to exactly one caller. Every caller also draws one
      // index past the end before it stops, so with 8 callers the counter finishes at 1008.
      for (int i = next++; i < kObjects; i = next++) {
        if (!client.put_sync_object(hash_name(run, i), body)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures > 0) std::printf("  (%d client PUTs failed)\n", failures.load());
  return seconds;
}

// Signs every request through the same client code into the capture, then replays them on one
// thread. Signing happens before the clock starts, so this time covers the transfers alone.
double run_plain_curl(int port, int run, int connections, const std::vector<std::uint8_t>& body) {
  auto capture = std::make_shared<CaptureTransport>();
  const S3Client signer(settings_for(port), SecureString("S3RVER"), capture, kVault);
  for (int i = 0; i < kObjects; ++i) (void)signer.put_sync_object(hash_name(run, i), body);

  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(connections));
  std::vector<curl_slist*> lists;
  std::size_t queued = 0;
  int running = 0;
  int active = 0;  // transfers added and not yet finished
  int failures = 0;
  auto add = [&](const S3Request& request) {
    CURL* easy = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
      // libcurl writes its own Host header from the URL.
      if (name == "Host") continue;
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    // A name with nothing after the colon tells libcurl to leave out a header it would otherwise
    // add itself.
    list = curl_slist_append(list, "Expect:");
    list = curl_slist_append(list, "Accept:");
    // libcurl keeps only the pointer to the list, so each list must live until its transfer is
    // over.
    lists.push_back(list);
    curl_easy_setopt(easy, CURLOPT_URL, std::string(request.url.buffer()).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    // Setting post fields makes the request a POST; this replaces the method word and keeps the
    // body handling.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // The body isn't copied: the pointer refers to the captured request, which stays in place
    // until the function returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
    // Drops the reply body, which libcurl would otherwise print to stdout. The plus turns the
    // lambda into the plain function pointer that a variadic call needs.
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
    curl_multi_add_handle(multi, easy);
    ++active;
  };
  const auto start = Clock::now();
  // Keep as many transfers in flight as connections, like the callers above.
  while (queued < capture->requests.size() && static_cast<int>(queued) < connections)
    add(capture->requests[queued++]);
  do {
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      long status = 0;
      // The status and result must be read before the handle is removed, since removal invalidates
      // the message.
      curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      if (message->data.result != CURLE_OK || (status != 200 && status != 201)) ++failures;
      curl_multi_remove_handle(multi, message->easy_handle);
      curl_easy_cleanup(message->easy_handle);
      --active;
      // Each finished transfer starts the next, holding the number in flight steady until the
      // queue runs out.
      if (queued < capture->requests.size()) add(capture->requests[queued++]);
    }
    // Sleeps until a socket is ready or 100 ms pass, instead of spinning.
    if (active > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (active > 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_multi_cleanup(multi);
  for (auto* list : lists) curl_slist_free_all(list);
  if (failures > 0) std::printf("  (%d plain PUTs failed)\n", failures);
  return seconds;
}

// Nothing is sent here: the URL only feeds the signature, and the result is the mean over all
// rounds.
double signing_micros(int port, const std::vector<std::uint8_t>& body) {
  const auto url = *parse_web_url("http://127.0.0.1:" + std::to_string(port) + "/bench/k");
  const S3Credentials credentials{"S3RVER", SecureString("S3RVER")};
  const S3HeaderMap headers = {{"Content-Type", "application/octet-stream"}, {"If-None-Match", "*"}};
  constexpr int kRounds = 2000;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    auto signed_headers = sign_s3_request_v4("PUT", url, "us-east-1", "s3", credentials, headers, body,
                                             std::chrono::system_clock::now());
    if (signed_headers.empty()) std::abort();
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRounds;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto server = testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"bench"});
  if (!server) {
    std::fprintf(stderr, "the S3 test server did not start\n");
    return 1;
  }
  const std::vector<std::uint8_t> body(kObjectSize, 0x5a);
  std::printf("PUT %d objects of %zu bytes, create-only, to the S3 test server\n", kObjects, kObjectSize);
  // Increases with every pass, giving runs 1 to 4 separate object names.
  int run = 1;
  for (int callers : {1, 8}) {
    const double ours = run_client(server->port(), run++, callers, body);
    const double plain = run_plain_curl(server->port(), run++, callers, body);
    // A ratio below 1 means ours was faster: 0.5 s against 0.4 s prints 2000 and 2500 objects/s
    // and 1.25x.
    std::printf("%d caller(s): ours %.0f objects/s, plain libcurl multi %.0f objects/s, time ratio %.2fx\n",
                callers, kObjects / ours, kObjects / plain, ours / plain);
  }
  std::printf("signing: %.1f us per request (4 KiB body)\n", signing_micros(server->port(), body));
  curl_global_cleanup();
  return 0;
}
