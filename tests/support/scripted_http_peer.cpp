/*
 * Plays an HTTP server whose answers a test lays down in advance, including broken ones that close
 * or stall partway. For each connection, serve() parses requests with Beast, records them, picks
 * an answer through next_answer() and writes the response by hand, since a library serializer
 * would not produce wrong lengths or cut bodies so freely. The mutex guards the script, the
 * request log and the stopping flag; stalled connections sleep on a condition variable until
 * stop() wakes them.
 */
#include "tests/support/scripted_http_peer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"

namespace tarnix::testing_support {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values other than EOF, which a
    // plain char may hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the client into an error here instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Returns the first match. A missing header and an empty one both give an empty string;
// header_count() tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [key, value] : headers) n += iequals(key, name) ? 1 : 0;
  return n;
}

ScriptedHttpPeer::ScriptedHttpPeer() = default;

ScriptedHttpPeer::~ScriptedHttpPeer() {
  stop();
}

void ScriptedHttpPeer::push(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void ScriptedHttpPeer::set_fallback(std::function<ScriptedAnswer(const RecordedRequest&)> fallback) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(fallback);
}

std::vector<RecordedRequest> ScriptedHttpPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedHttpPeer::connection_count() const {
  return server_.connection_count();
}

void ScriptedHttpPeer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void ScriptedHttpPeer::stop() {
  server_.stop([this] {
    {
      // The flag changes under the mutex so that a stalled connection can't test it, miss the
      // notification and then sleep on.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
  });
}

ScriptedAnswer ScriptedHttpPeer::next_answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // Logged before an answer is chosen, so requests that end in a closed or stalled connection are
  // recorded too.
  requests_.push_back(request);
  if (!answers_.empty()) {
    ScriptedAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  // Runs with mutex_ held, so a fallback must not call push(), requests() or other methods that
  // take it. Without a fallback, an unscripted request gets a 500.
  if (fallback_) return fallback_(request);
  ScriptedAnswer answer;
  answer.status = 500;
  return answer;
}

void ScriptedHttpPeer::serve(int fd, std::size_t connection) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  // The socket owns a duplicate descriptor, so closing it below leaves fd open. Reads go through
  // the socket, writes straight to fd.
  socket.assign(tcp::v4(), ::dup(fd), ec);
  // Lives outside the loop because a read may already have taken in the start of the next request.
  boost::beast::flat_buffer buffer;
  while (!ec) {
    http::request_parser<http::string_body> parser;
    // Beast's default limit for request bodies is 1 MiB, which larger uploads would exceed.
    parser.body_limit(512u * 1024 * 1024);
    parser.header_limit(64 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    const auto& message = parser.get();
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = message.body();
    request.connection = connection;
    const auto digest =
        crypto::sha256({reinterpret_cast<const std::uint8_t*>(request.body.data()), request.body.size()});
    // False as well when the header is missing or holds a marker such as UNSIGNED-PAYLOAD instead
    // of a hash.
    request.payload_hash_matches = request.header("x-amz-content-sha256") == to_hex(digest);
    const bool head = request.method == "HEAD";
    ScriptedAnswer answer = next_answer(request);

    using Mode = ScriptedAnswer::Mode;
    if (answer.mode == Mode::CloseBeforeHead) break;
    if (answer.mode == Mode::StallBeforeHead) {
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_; });
      break;
    }
    std::string head_text = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    for (const auto& [name, value] : answer.headers) head_text += name + ": " + value + "\r\n";
    // The first matching case wins, so head_length can announce a size that differs from the bytes
    // sent. A HEAD answer with neither head_length nor filler_length carries no length at all.
    if (answer.head_length) {
      head_text += "Content-Length: " + std::to_string(*answer.head_length) + "\r\n";
    } else if (answer.chunked && !head) {
      head_text += "Transfer-Encoding: chunked\r\n";
    } else if (answer.filler_length) {
      head_text += "Content-Length: " + std::to_string(*answer.filler_length) + "\r\n";
    } else if (!head) {
      head_text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    }
    head_text += "\r\n";
    if (!write_all(fd, head_text)) break;
    if (answer.mode == Mode::CloseInBody || answer.mode == Mode::StallInBody) {
      // With a 10-byte body and no other length set, the head promises 10 bytes and 5 arrive.
      write_all(fd, std::string_view(answer.body).substr(0, answer.body.size() / 2));
      if (answer.mode == Mode::StallInBody) {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
      }
      break;
    }
    // A HEAD response ends with its headers; the client would take body bytes for the start of the
    // next response.
    if (head) continue;
    // The body in pieces: `body`, then the filler; each piece one chunk
    // when chunked.
    auto send_piece = [&](std::string_view piece) {
      // In chunked coding a chunk of size zero ends the body, so an empty piece must not be sent
      // as one.
      if (piece.empty()) return true;
      if (answer.chunked) {
        char size_line[24];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        if (!write_all(fd, size_line)) return false;
      }
      if (!write_all(fd, piece)) return false;
      body_bytes_sent_ += piece.size();
      return !answer.chunked || write_all(fd, "\r\n");
    };
    bool sent = send_piece(answer.body);
    if (answer.filler_length) {
      static const std::string filler(64 * 1024, 'x');
      std::string numbered;
      // filler_length is the total body length, not an addition. With 100000 and a 10-byte body,
      // at starts at 10 and the filler goes out as 65536 and then 34454 bytes.
      std::uint64_t at = std::min<std::uint64_t>(*answer.filler_length, answer.body.size());
      while (at < *answer.filler_length && sent) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(*answer.filler_length - at, filler.size()));
        if (answer.numbered_filler) {
          numbered.resize(n);
          // The byte depends on its offset in the whole body, not in the piece, so the piece size
          // does not affect the content.
          for (std::size_t k = 0; k < n; ++k) numbered[k] = static_cast<char>(scripted_body_byte(at + k));
          sent = send_piece(numbered);
        } else {
          sent = send_piece(std::string_view(filler).substr(0, n));
        }
        at += n;
      }
    }
    if (sent && answer.chunked) sent = write_all(fd, "0\r\n\r\n");
    if (!sent) break;
  }
  socket.close(ec);
}

}  // namespace tarnix::testing_support
