/*
 * Serves HTTP on a loopback socket with one acceptor thread and one thread for each connection.
 * start binds the socket and launches the acceptor; accept_loop gets a slot from make_room and
 * hands the socket to serve_connection, which reads requests in turn, maps the token in the path
 * to a window label, calls the handler and waits for its response. mutex_ guards the token maps,
 * connections_ and finished_, shared by these threads and the window methods. A connection thread
 * leaves its own handle in finished_ for the acceptor or the destructor to join.
 */
#include "framework/gtk/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <optional>
#include <span>
#include <string_view>

#include "core/util/random.hpp"

namespace tarnix::framework::gtk {

namespace {

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;
// The longest a connection's thread waits for the handler; after that the client gets a 504.
constexpr auto kHandlerDeadline = std::chrono::seconds(120);

using Clock = std::chrono::steady_clock;

// recv, but before `deadline` when there is one: -1 once it has passed.
ssize_t recv_until(int fd, char* data, std::size_t size, std::optional<Clock::time_point> deadline) {
  while (deadline) {
    // Rounded up, so the last fraction of a millisecond is still waited for: 0.4 ms left polls for
    // 1 ms, where rounding down would give 0 and end early. It is worked out again each turn, so
    // an interrupting signal does not extend the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return -1;
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left));
    if (n > 0) break;
    if (n < 0 && errno != EINTR) return -1;
  }
  // A hang-up or socket error also makes poll return above 0, and recv then reports it. Without a
  // deadline the loop is skipped and only the socket's own time-out bounds this call.
  return ::recv(fd, data, size, 0);
}

// Sends the head and then the body's parts, together in as few calls as the
// socket takes them, straight from where they lie.
bool send_all(int fd, std::vector<iovec> parts) {
  // Empty parts at the front are passed over, since a call with nothing to send returns 0 and
  // would count as a failure.
  std::size_t first = 0;
  while (first < parts.size() && parts[first].iov_len == 0) ++first;
  while (first < parts.size()) {
    msghdr message{};
    message.msg_iov = parts.data() + first;
    message.msg_iovlen = std::min<std::size_t>(parts.size() - first, IOV_MAX);
    // MSG_NOSIGNAL makes a peer that has gone an error here instead of a SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n <= 0) return false;
    auto sent = static_cast<std::size_t>(n);
    // A call may take only some of the bytes. With parts of 100 and 50 bytes and 120 sent, the
    // first is passed, 20 remain, and the second goes on from its byte 20 with 30 left. The >=
    // also steps over empty parts.
    for (; first < parts.size() && sent >= parts[first].iov_len; ++first) sent -= parts[first].iov_len;
    if (first < parts.size()) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + sent;
      parts[first].iov_len -= sent;
    }
  }
  return true;
}

// iovec has no const form, but sendmsg only reads through the pointer. The bytes must stay alive
// until the send is over.
iovec part_of(std::span<const std::uint8_t> bytes) {
  return {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
    // the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct ParsedHead {
  std::string method;
  std::string target;
  bool http10 = false;
  std::vector<Header> headers;
};

// `head` must contain a CRLF; the caller ensures it by passing the last line together with its
// line end. Malformed input gives nullopt, which is answered with a 400 and a close.
std::optional<ParsedHead> parse_head(std::string_view head) {
  ParsedHead parsed;
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t sp1 = request_line.find(' ');
  // Splitting at the first and last space keeps a target that itself holds spaces in one piece. A
  // line with a single space has sp1 == sp2 and is refused.
  std::size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  parsed.method = request_line.substr(0, sp1);
  parsed.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = request_line.substr(sp2 + 1);
  if (version == "HTTP/1.0") {
    parsed.http10 = true;
  } else if (version != "HTTP/1.1") {
    return std::nullopt;
  }
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name(line.substr(0, colon));
    // A blank inside or around a name, as in "Host : x", refuses the whole head.
    for (char c : name) {
      if (c == ' ' || c == '\t') return std::nullopt;
    }
    parsed.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  }
  return parsed;
}

std::string render(const SchemeResponse& response, bool head_request, bool keep_alive) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    bool is_length = iequals(name, "content-length");
    // Dropped because keep_alive and the length written below decide these; a handler's own values
    // could contradict what is really sent.
    if (iequals(name, "connection") || iequals(name, "transfer-encoding")) continue;
    // The body decides the length, except for HEAD where the handler reports it.
    if (is_length && !head_request) continue;
    if (is_length) has_length = true;
    out += name + ": " + value + "\r\n";
  }
  // For HEAD, a handler's content-length of 5000 goes out as 5000 although no body follows.
  // Without one, and for other methods, the length is that of the body given.
  if (!head_request || !has_length) out += "content-length: " + std::to_string(response.body_size()) + "\r\n";
  out += keep_alive ? "connection: keep-alive\r\n" : "connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace

std::expected<std::unique_ptr<MediaServer>, Error> MediaServer::start(SchemeHandler handler,
                                                                      std::string app_origin,
                                                                      MediaServerLimits limits) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error{std::string("media server socket: ") + std::strerror(errno)});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    std::string message = std::string("media server bind: ") + std::strerror(errno);
    ::close(fd);
    return std::unexpected(Error{message});
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // From here the server owns fd, so the error return below closes it through the destructor,
  // which copes with an unopened pipe and an acceptor that never started.
  std::unique_ptr<MediaServer> server(
      new MediaServer(fd, ntohs(addr.sin_port), std::move(handler), std::move(app_origin), limits));
  if (::pipe2(server->wake_pipe_, O_CLOEXEC) != 0) {
    return std::unexpected(Error{std::string("media server pipe: ") + std::strerror(errno)});
  }
  server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

MediaServer::MediaServer(int listen_fd, std::uint16_t port, SchemeHandler handler, std::string app_origin,
                         MediaServerLimits limits)
    : listen_fd_(listen_fd),
      port_(port),
      handler_(std::move(handler)),
      app_origin_(std::move(app_origin)),
      limits_(limits) {}

MediaServer::~MediaServer() {
  // Set before the wake-up, because the acceptor waits in poll without a time-out. It is joined
  // first so that no connection can be added once the map has been emptied below.
  stopping_ = true;
  if (wake_pipe_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &b, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::map<int, Connection> connections;
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    // Under the lock each socket in the map is still open, since a thread erases its entry before
    // closing. After the swap a thread finds no entry and only closes its socket; its handle is
    // joined here.
    for (auto& [fd, connection] : connections_) ::shutdown(fd, SHUT_RDWR);
    connections.swap(connections_);
    finished.swap(finished_);
  }
  // Joined without the lock, which the threads need on their way out. The shutdown does not wake a
  // thread waiting for the handler, so this can last until the response or kHandlerDeadline.
  for (auto& [fd, connection] : connections) connection.thread.join();
  for (auto& thread : finished) thread.join();
  ::close(listen_fd_);
  if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
  if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
}

std::string MediaServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string MediaServer::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  // A label that already has a token loses it, so URLs built on the old one stop matching.
  if (auto it = label_to_token_.find(label); it != label_to_token_.end()) token_to_label_.erase(it->second);
  std::string token = random_hex_token();
  token_to_label_[token] = label;
  label_to_token_[label] = token;
  return origin() + "/" + token + "/";
}

void MediaServer::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = label_to_token_.find(label);
  if (it == label_to_token_.end()) return;
  // Open connections stay open, but each request looks its token up again, so the next one with
  // this token gets a 404.
  token_to_label_.erase(it->second);
  label_to_token_.erase(it);
}

std::string MediaServer::base_url(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = label_to_token_.find(label);
  return it == label_to_token_.end() ? std::string() : origin() + "/" + it->second + "/";
}

std::string MediaServer::label_for_token(std::string_view token) const {
  std::lock_guard lock(mutex_);
  // Constant-time comparison so the token cannot be guessed byte by byte.
  std::string found;
  // The loop goes on after a match, and the sizes are compared first because CRYPTO_memcmp takes
  // one length for both. An empty result means the token is unknown.
  for (const auto& [known, label] : token_to_label_) {
    if (known.size() == token.size() && CRYPTO_memcmp(known.data(), token.data(), token.size()) == 0)
      found = label;
  }
  return found;
}

void MediaServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The byte is never read: any event on the pipe ends the loop.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Joining under the lock cannot deadlock: a thread puts itself in finished_ while holding the
    // lock and never takes it again.
    for (auto& thread : finished_) thread.join();
    finished_.clear();
    if (stopping_ || !make_room()) {
      ::close(fd);
      continue;
    }
    // A read or write that stalls for 30 seconds fails and ends the connection, including one left
    // idle between requests.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // The lock is held until the thread's handle is stored, so even a thread that ends at once
    // finds a complete entry to move. The entry is erased before the socket is closed, so a reused
    // descriptor number cannot meet an old entry.
    Connection& connection = connections_[fd];
    connection.order = accepted_++;
    connection.thread = std::thread([this, fd] {
      serve_connection(fd);
      std::lock_guard done_lock(mutex_);
      auto it = connections_.find(fd);
      if (it != connections_.end()) {
        finished_.push_back(std::move(it->second.thread));
        connections_.erase(it);
      }
      ::close(fd);
    });
  }
}

bool MediaServer::make_room() {
  std::size_t open = 0;
  Connection* oldest = nullptr;
  int oldest_fd = -1;
  for (auto& [fd, connection] : connections_) {
    // An evicted connection stays in the map until its thread ends but takes no slot, so the map
    // can briefly hold more than max_connections entries. With 64 slots full, evicting one leaves
    // 63 counted and room for the new one.
    if (connection.evicted) continue;
    ++open;
    if (!connection.authorised && (!oldest || connection.order < oldest->order)) {
      oldest = &connection;
      oldest_fd = fd;
    }
  }
  if (open < limits_.max_connections) return true;
  if (!oldest) return false;
  // Its thread wakes, ends and closes the socket; it no longer counts.
  oldest->evicted = true;
  ::shutdown(oldest_fd, SHUT_RDWR);
  return true;
}

bool MediaServer::mark_authorised(int fd) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(fd);
  // Checked under the same lock make_room uses, so a connection is either evicted or authorised
  // first, never served after its eviction. An entry is also absent once the destructor has taken
  // the map.
  if (it == connections_.end() || it->second.evicted) return false;
  it->second.authorised = true;
  return true;
}

void MediaServer::serve_connection(int fd) {
  std::string buffer;
  const std::string expected_host = "127.0.0.1:" + std::to_string(port_);
  // Holds for everything read before the first request with a valid token,
  // however slowly its bytes arrive; afterwards each read has the socket's
  // time-out only.
  std::optional<Clock::time_point> deadline = Clock::now() + limits_.token_deadline;
  while (!stopping_) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Checked before each read, so the buffer can pass the limit by at most one chunk.
      if (buffer.size() > kMaxHead) return;
      char chunk[4096];
      ssize_t n = recv_until(fd, chunk, sizeof chunk, deadline);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // The head keeps the CRLF of its last line, which parse_head relies on; the erase also removes
    // the blank line. Bytes after that belong to the body or to the next request and stay in the
    // buffer.
    auto head = parse_head(std::string_view(buffer).substr(0, head_end + 2));
    buffer.erase(0, head_end + 4);
    auto reply = [&](SchemeResponse response, bool head_request, bool keep_alive) {
      const std::string text = render(response, head_request, keep_alive);
      std::vector<iovec> parts{{const_cast<char*>(text.data()), text.size()}};
      if (!head_request && !response.secret_body.empty()) {
        for (const auto& slice : response.secret_body) parts.push_back(part_of(slice.bytes));
      } else if (!head_request) {
        parts.push_back(part_of(response.body));
      }
      // False tells the caller to end the connection, either because sending failed or because it
      // was not to be kept alive.
      if (!send_all(fd, std::move(parts))) return false;
      return keep_alive;
    };
    if (!head) {
      reply(SchemeResponse{400, {{"cache-control", "no-store"}}, {}, {}}, false, false);
      return;
    }
    // Only content-length bodies are read. The end of any other body is unknown, so the next
    // request could not be found and the connection closes.
    if (find_header(head->headers, "transfer-encoding")) {
      reply(SchemeResponse{501, {{"cache-control", "no-store"}}, {}, {}}, false, false);
      return;
    }
    std::size_t body_length = 0;
    if (auto length = find_header(head->headers, "content-length")) {
      char* end = nullptr;
      unsigned long long value = std::strtoull(length->c_str(), &end, 10);
      // An overflowing number comes back as strtoull's maximum, above kMaxBody, and is refused
      // like an empty value or trailing characters. The body is left unread, so the connection has
      // to close.
      if (length->empty() || *end != '\0' || value > kMaxBody) {
        reply(SchemeResponse{413, {{"cache-control", "no-store"}}, {}, {}}, false, false);
        return;
      }
      body_length = static_cast<std::size_t>(value);
    }
    // The body goes straight into a buffer sized from its length.
    if (buffer.size() < body_length) {
      std::size_t have = buffer.size();
      buffer.resize(body_length);
      while (have < body_length) {
        ssize_t n = recv_until(fd, buffer.data() + have, body_length - have, deadline);
        if (n <= 0) return;
        have += static_cast<std::size_t>(n);
      }
    }
    Bytes body(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(body_length));
    buffer.erase(0, body_length);

    auto connection = find_header(head->headers, "connection");
    bool keep_alive = !head->http10 && !(connection && iequals(*connection, "close"));
    bool head_request = head->method == "HEAD";
    auto origin = find_header(head->headers, "origin");

    // The Host must be this server exactly: a page of another name (DNS
    // rebinding) is refused before the token is even looked at.
    auto host = find_header(head->headers, "host");
    if (!host || *host != expected_host) {
      // The connection may go on after a refusal, but the deadline is not renewed, so repeated
      // refused requests gain no time.
      if (!reply(SchemeResponse{403, {{"cache-control", "no-store"}}, {}, {}}, head_request, keep_alive))
        return;
      continue;
    }
    // "/<token>/<rest>"; the query string is not part of the media path.
    std::string_view target = head->target;
    // For "/ab12/clip?x=1" the path is "/ab12/clip", the token "ab12" and the rest "/clip";
    // "/ab12" alone leaves the rest as "/". The uri given to the handler keeps the query.
    std::size_t query = target.find('?');
    std::string_view path = target.substr(0, query);
    std::string label;
    std::string rest = "/";
    if (path.starts_with('/')) {
      std::size_t slash = path.find('/', 1);
      std::string_view token = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
      label = label_for_token(token);
      if (slash != std::string_view::npos) rest = std::string(path.substr(slash));
    }
    if (label.empty()) {
      if (!reply(SchemeResponse{404, {{"cache-control", "no-store"}}, {}, {}}, head_request, keep_alive))
        return;
      continue;
    }
    if (deadline) {
      // Failure means the connection lost its slot while this request was being read, so it ends
      // without calling the handler.
      if (!mark_authorised(fd)) return;
      deadline.reset();
    }

    SchemeRequest request;
    request.label = label;
    request.method = head->method;
    request.uri = this->origin() + std::string(target);
    request.path = rest;
    request.headers = head->headers;
    request.body = std::move(body);

    // Shared with the responder, so a response that comes after the time-out still has a live
    // promise to set; its value is then simply dropped.
    auto promise = std::make_shared<std::promise<SchemeResponse>>();
    auto future = promise->get_future();
    handler_(std::move(request),
             Responder([promise](SchemeResponse r) { promise->set_value(std::move(r)); }));
    SchemeResponse response{504, {{"cache-control", "no-store"}}, {}, {}};
    if (future.wait_for(kHandlerDeadline) == std::future_status::ready) response = future.get();
    // CORS for the application's own pages, unless the handler answered it itself.
    if (origin && *origin == app_origin_ && !find_header(response.headers, "access-control-allow-origin")) {
      response.headers.emplace_back("access-control-allow-origin", app_origin_);
    }
    if (!reply(std::move(response), head_request, keep_alive)) return;
  }
}

}  // namespace tarnix::framework::gtk
