#pragma once
// Reads a request body away from the GTK thread. WebKit hands custom-scheme
// bodies over as a stream; reading tens of megabytes on the main loop would
// keep the window from repainting, so a worker thread drains the stream and
// the result comes back on the main loop.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::framework::gtk {

// The size of one read from a body stream (and the first buffer size).
inline constexpr std::size_t kBodyReadChunk = 256 * 1024;

// Drains a stream on the calling thread into one buffer (std::string or a
// byte vector); nullopt when a read fails. A null stream is an empty body.
template <typename Buffer>
std::optional<Buffer> read_body_now(GInputStream* stream) {
  Buffer out;
  if (!stream) return out;
  // Reads land in a per-thread scratch buffer and are appended to a reserved
  // buffer: no zero-filling, and each page of the body is touched once.
  thread_local std::vector<char> scratch(kBodyReadChunk);
  out.reserve(kBodyReadChunk);
  for (;;) {
    gssize n = g_input_stream_read(stream, scratch.data(), scratch.size(), nullptr, nullptr);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.insert(out.end(), scratch.data(), scratch.data() + n);
  }
  return out;
}

namespace detail {
struct BodyJob {
  GInputStream* stream = nullptr;
  std::function<void()> read;     // runs on the worker
  std::function<void()> deliver;  // runs on the main loop
};
void run_body_job(std::unique_ptr<BodyJob> job);
}  // namespace detail

// Runs `work` on a worker thread, then `then` on the main loop.
inline void run_on_worker(std::function<void()> work, std::function<void()> then) {
  auto job = std::make_unique<detail::BodyJob>();
  job->read = std::move(work);
  job->deliver = std::move(then);
  detail::run_body_job(std::move(job));
}

// Takes ownership of `stream` (null: an empty body). `done` runs on the main
// loop with the whole body, or with nullopt when the read failed.
template <typename Buffer>
void read_body_async(GInputStream* stream, std::function<void(std::optional<Buffer>)> done) {
  auto body = std::make_shared<std::optional<Buffer>>();
  auto job = std::make_unique<detail::BodyJob>();
  job->stream = stream;
  job->read = [body, stream] { *body = read_body_now<Buffer>(stream); };
  job->deliver = [body, done = std::move(done)] { done(std::move(*body)); };
  detail::run_body_job(std::move(job));
}

}  // namespace tarnix::framework::gtk
