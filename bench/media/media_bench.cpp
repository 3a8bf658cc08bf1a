// Stored video throughput, in one run:
//  1. 4 MiB range reads in order over a 256 MiB local video against raw
//     AES-256-GCM opening of the same stored chunks (1 MiB each, read with
//     pread), with the file's pages dropped before each side's pass (cold) and
//     with the file cached. Target: >= 0.8x in both. The share of the index
//     save that every range does (lastAccess) is printed too.
//  2. The same reads through the loopback media server and an HTTP client,
//     beside the direct reads of the same cached video just before, with
//     each range's time to its first body byte. Target: >= 0.8x, and the
//     first byte within 10 ms. A plain TCP stream of the same bytes over
//     loopback is printed as the socket's ceiling.
//  3. Importing a 500 MB file against raw sealing of the same bytes (read and
//     seal, nothing written) and against a plain copy with fsync. Target:
//     within 1.2x of the slower of the two.
// Usage: bench_media [video MiB] [import MB]
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/peak_memory.hpp"
#include "bench/support/timing.hpp"
#include "core/media/media_request.hpp"
#include "core/media/range_read_ahead.hpp"
#include "core/media/video_range.hpp"
#include "core/util/crypto.hpp"
#if TARNIX_BENCH_LOOPBACK
#include "framework/gtk/media_server.hpp"
#endif

namespace {

using namespace tarnix;
using namespace tarnix::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const json::VaultId kVault = *json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

void drop_cache(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

class PatternInput final : public MediaInput {
 public:
  explicit PatternInput(std::uint64_t length) : left_(length) {}
  std::expected<std::size_t, CoreError> read(std::span<std::uint8_t> out) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + left_);
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
};

void write_pattern_file(const fs::path& path, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::uint8_t> buffer(1 << 20);
  PatternInput input(length);
  for (;;) {
    const std::size_t n = input.read(buffer).value();
    if (n == 0) break;
    if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) std::abort();
  }
  ::fsync(fd);
  ::close(fd);
}

// Raw AES-256-GCM opening of every stored chunk of an object, read in order.
double raw_open_seconds(const fs::path& path, const MediaHeader& header, bool cold) {
  if (cold) drop_cache(path);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<std::uint8_t> stored(header.chunk_size + 16);
  std::array<std::uint8_t, 37> aad{};
  std::copy(header.prefix.begin(), header.prefix.end(), aad.begin());
  std::size_t total = 0;
  for (std::uint64_t i = 0; i < header.chunk_count(); ++i) {
    const auto [offset, length] = media_chunk_span(header, i);
    if (::pread(fd, stored.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
      std::abort();
    std::array<std::uint8_t, 12> nonce{};
    for (int b = 0; b < 8; ++b) nonce[4 + b] = aad[28 + b] = static_cast<std::uint8_t>(i >> (56 - 8 * b));
    aad[36] = i + 1 == header.chunk_count() ? 1 : 0;
    const auto plain = crypto::aes256gcm_open(header.key, nonce, aad, std::span(stored.data(), length));
    if (!plain) std::abort();
    total += plain->size();
  }
  ::close(fd);
  if (total != header.plaintext_length) std::abort();
  return seconds_since(start);
}

constexpr int kRounds = 7;

// Range reads and raw opening of one kind (cold or cached), round by round.
class Phase {
 public:
  void add(double ours, double raw) {
    ours_.push_back(ours);
    raw_.push_back(raw);
  }
  double best_ours() const { return *std::min_element(ours_.begin(), ours_.end()); }
  void print(const char* kind, double mib) const {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours_.size(); ++i) ratios.push_back(raw_[i] / ours_[i]);
    std::sort(ratios.begin(), ratios.end());
    const double best_raw = *std::min_element(raw_.begin(), raw_.end());
    std::printf(
        "range reads, %s: %.0f MiB/s, raw AES-256-GCM open: %.0f MiB/s (best of %zu each), ratio %.2fx "
        "(target >= 0.8x); rounds' ratios: median %.2fx, range %.2f-%.2fx\n",
        kind, mib / best_ours(), mib / best_raw, ours_.size(), best_raw / best_ours(),
        ratios[ratios.size() / 2], ratios.front(), ratios.back());
  }

 private:
  std::vector<double> ours_, raw_;
};

#if TARNIX_BENCH_LOOPBACK
// Each range's time from its request to its first body byte.
struct FirstBytes {
  Clock::time_point asked;
  bool seen = false;
  std::vector<double> seconds;
};

std::size_t note_first_byte(char*, std::size_t size, std::size_t count, void* data) {
  auto& first = *static_cast<FirstBytes*>(data);
  if (!first.seen && size * count > 0) {
    first.seen = true;
    first.seconds.push_back(seconds_since(first.asked));
  }
  return size * count;
}

struct Served {
  double seconds = 0;
  std::vector<double> first_byte;  // sorted
};

Served loopback_seconds(const VideoRangeReader& reader, const MediaId& id, std::uint64_t length) {
  auto server = framework::gtk::MediaServer::start(
      [&reader](framework::SchemeRequest request, framework::Responder responder) {
        const auto range = request.header("Range");
        MediaResponse answer =
            serve_media_request(reader, request.method, media_id_text_of_path(request.path),
                                range ? std::optional<std::string_view>(*range) : std::nullopt, std::nullopt);
        framework::SchemeResponse response;
        response.status = answer.status;
        response.headers = std::move(answer.headers);
        response.secret_body =
            answer.slices.empty() ? whole_secure_slices(std::move(answer.body)) : std::move(answer.slices);
        responder.respond(std::move(response));
      },
      "tarnixleaf://localhost");
  if (!server) {
    std::printf("loopback server did not start\n");
    return {};
  }
  const std::string url = (*server)->add_window("main") + media_id_hex(id);
  CURL* curl = curl_easy_init();
  FirstBytes first;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, note_first_byte);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &first);
  const auto start = Clock::now();
  for (std::uint64_t at = 0; at < length; at += kMaxVideoRangeBytes) {
    const std::string range = std::to_string(at) + "-";
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    first.asked = Clock::now();
    first.seen = false;
    if (curl_easy_perform(curl) != CURLE_OK) std::abort();
  }
  Served served{seconds_since(start), std::move(first.seconds)};
  curl_easy_cleanup(curl);
  std::sort(served.first_byte.begin(), served.first_byte.end());
  return served;
}

// The same number of bytes as one stream through a plain loopback TCP
// connection, sent in 4 MiB writes and read in 1 MiB reads: what the socket
// carries at most, with no request, reading or HTTP.
double plain_stream_seconds(std::uint64_t length) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    std::abort();
  std::thread sender([listener, length] {
    const int fd = ::accept(listener, nullptr, nullptr);
    const std::vector<char> block(kMaxVideoRangeBytes, 'x');
    for (std::uint64_t sent = 0; sent < length;) {
      const ssize_t n = ::send(fd, block.data(), std::min<std::uint64_t>(block.size(), length - sent), 0);
      if (n <= 0) break;
      sent += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  std::uint64_t received = 0;
  for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
    received += static_cast<std::uint64_t>(n);
  const double took = seconds_since(start);
  sender.join();
  ::close(fd);
  ::close(listener);
  if (received != length) std::abort();
  return took;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t video_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::uint64_t import_mb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500;
  std::string pattern = (fs::temp_directory_path() / "tarnix-bench-media-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const VaultKey vault_key = new_vault_key();
  auto store = open_media_store(dir / "media", kVault).value();

  // 1. Range reads against raw opening.
  const std::uint64_t length = video_mib * 1'048'576;
  const MediaId video = new_media_id();
  {
    PatternInput input(length);
    const SecureBytes key = derive_media_key(vault_key, kVault, video);
    if (!store->write_media_object(input, key, video, {"video/mp4", "bench.mp4"}, {})) std::abort();
  }
  const fs::path object = store->media_file_path(video);
  Guarded<MediaHeaderMap> headers;
  Guarded<ChunkCache> chunks;
  const VideoReadContext context{store, vault_key, {}, &headers, &chunks, nullptr, false, {}};
  auto ranges_seconds = [&](bool cold) {
    if (cold) drop_cache(object);
    *chunks.lock() = ChunkCache();
    const auto begin = Clock::now();
    std::uint64_t read = 0;
    for (std::uint64_t at = 0; at < length; at += kMaxVideoRangeBytes)
      read += read_stored_video_range(context, video, at, std::nullopt).value().bytes.size();
    if (read != length) std::abort();
    return seconds_since(begin);
  };
  // The machine is shared: the two alternate, round after round, each side
  // reading the file from disk in the cold rounds (its pages dropped just
  // before), the one going first changing from round to round. The figure is
  // the ratio of each side's best round (the one least disturbed by the other
  // work on the machine); the rounds' own ratios are printed too.
  if (!read_stored_video_range(context, video, 0, 0)) std::abort();  // the header
  const auto header = headers.lock()->at(video);
  Phase cold, warm;
  for (int round = 0; round < kRounds; ++round) {
    for (const bool is_cold : {true, false}) {
      Phase& phase = is_cold ? cold : warm;
      if (!is_cold) raw_open_seconds(object, *header, false);  // the whole file cached
      if (round % 2 == 0) {
        const double ours = ranges_seconds(is_cold);
        phase.add(ours, raw_open_seconds(object, *header, is_cold));
      } else {
        const double raw = raw_open_seconds(object, *header, is_cold);
        phase.add(ranges_seconds(is_cold), raw);
      }
    }
  }

  const int touches = 64;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < touches; ++i) store->touch_media_entry(video);
  const double per_touch = seconds_since(start) / touches;
  const double calls = static_cast<double>((length + kMaxVideoRangeBytes - 1) / kMaxVideoRangeBytes);
  const double mib = static_cast<double>(length) / 1'048'576.0;
  cold.print("cold", mib);
  warm.print("cached file", mib);
  std::printf("index save per range: %.2f ms, %.1f%% of the range reads\n", per_touch * 1000,
              100.0 * per_touch * calls / cold.best_ours());

  // 2. The loopback media server.
  // Read as the program reads for its media server: reading ahead.
  RangeReadAhead read_ahead;
  VideoReadContext served_context = context;
  served_context.read_ahead = &read_ahead;
  served_context.in_slices = true;
  const VideoRangeReader reader = [&](const MediaId& m, std::uint64_t s, std::optional<std::uint64_t> e) {
    return read_stored_video_range(served_context, m, s, e);
  };
#if TARNIX_BENCH_LOOPBACK
  // Served and direct alternate round by round (the file cached), the one
  // going first changing; as above, the figure is the ratio of the best rounds.
  std::vector<double> direct_rounds, served_rounds, stream_rounds, first_bytes;
  for (int round = 0; round < kRounds; ++round) {
    Served served;
    double direct = 0;
    if (round % 2 == 0) {
      direct = ranges_seconds(false);
      served = loopback_seconds(reader, video, length);
    } else {
      served = loopback_seconds(reader, video, length);
      direct = ranges_seconds(false);
    }
    if (served.seconds <= 0) break;
    direct_rounds.push_back(direct);
    served_rounds.push_back(served.seconds);
    stream_rounds.push_back(plain_stream_seconds(length));
    first_bytes.insert(first_bytes.end(), served.first_byte.begin(), served.first_byte.end());
  }
  if (!served_rounds.empty() && !first_bytes.empty()) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < served_rounds.size(); ++i)
      ratios.push_back(direct_rounds[i] / served_rounds[i]);
    std::sort(ratios.begin(), ratios.end());
    std::sort(first_bytes.begin(), first_bytes.end());
    const double best_served = *std::min_element(served_rounds.begin(), served_rounds.end());
    const double best_direct = *std::min_element(direct_rounds.begin(), direct_rounds.end());
    std::printf(
        "loopback server: %.0f MiB/s, direct range reads: %.0f MiB/s (best of %zu each), ratio %.2fx "
        "(target >= 0.8x); rounds' ratios: median %.2fx, range %.2f-%.2fx\n",
        mib / best_served, mib / best_direct, served_rounds.size(), best_direct / best_served,
        ratios[ratios.size() / 2], ratios.front(), ratios.back());
    const double best_stream = *std::min_element(stream_rounds.begin(), stream_rounds.end());
    std::printf(
        "plain loopback TCP stream of the same bytes (the socket's ceiling): %.0f MiB/s, server %.2fx of "
        "it\n",
        mib / best_stream, best_stream / best_served);
    std::printf(
        "loopback server, a 4 MiB range's first body byte after its request: median %.2f ms, "
        "90th percentile %.2f ms, slowest %.2f ms (target <= 10 ms)\n",
        first_bytes[first_bytes.size() / 2] * 1000, first_bytes[first_bytes.size() * 9 / 10] * 1000,
        first_bytes.back() * 1000);
  }
#else
  (void)reader;
#endif

  // 3. Import against raw sealing and a plain copy with fsync.
  const std::uint64_t import_length = import_mb * 1'000'000;
  const fs::path source = dir / "source.bin";
  write_pattern_file(source, import_length);

  drop_cache(source);
  start = Clock::now();
  {
    const int fd = ::open(source.c_str(), O_RDONLY);
    const SecureBytes key = derive_media_key(vault_key, kVault, video);
    auto sealer = MediaSealer::start(key, video, {"video/mp4", "x"}).value();
    std::vector<std::uint8_t> buffer(kMediaReadBufferSize);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      if (!sealer.append(std::span(buffer.data(), static_cast<std::size_t>(n)))) std::abort();
      sealer.output().clear();
    }
    if (!sealer.finish()) std::abort();
    ::close(fd);
  }
  const double raw_seal = seconds_since(start);

  drop_cache(source);
  start = Clock::now();
  {
    const int in = ::open(source.c_str(), O_RDONLY);
    const int out = ::open((dir / "copy.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::uint8_t> buffer(kMediaReadBufferSize);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
    ::fsync(out);
    ::close(in);
    ::close(out);
  }
  const double copy = seconds_since(start);

  drop_cache(source);
  start = Clock::now();
  const SecureBytes import_key = derive_media_key(vault_key, kVault, video);
  if (!store->import_media_file(source, import_key, new_media_id(), {"video/mp4", "in.mp4"}, {}))
    std::abort();
  const double imported = seconds_since(start);
  const double mb = static_cast<double>(import_length) / 1e6;
  std::printf(
      "import: %.0f MB/s, raw sealing: %.0f MB/s (ratio %.2fx), copy with fsync: %.0f MB/s (ratio %.2fx); "
      "against the slower: %.2fx (target <= 1.2x)\n",
      mb / imported, mb / raw_seal, imported / raw_seal, mb / copy, imported / copy,
      imported / std::max(raw_seal, copy));

  print_peak_resident_memory();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  curl_global_cleanup();
  return 0;
}
