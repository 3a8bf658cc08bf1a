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
  // Read straight into the buffer's tail, doubling it when full: each byte is
  // copied once by the stream and at most about once more by growth.
  std::size_t used = 0;
  out.resize(kBodyReadChunk);
  for (;;) {
    if (out.size() - used < kBodyReadChunk) out.resize(out.size() * 2);
    gssize n = g_input_stream_read(stream, out.data() + used, out.size() - used, nullptr, nullptr);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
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
