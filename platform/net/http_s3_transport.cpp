#include "platform/net/http_s3_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/util/ascii_text.hpp"
#include "core/util/fatal.hpp"

namespace tarnix::platform {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("libcurl could not be initialised");
  });
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Header values kept as text: visible ASCII, spaces and tabs.
bool is_header_text(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

struct Exchange {
  CURL* easy = nullptr;
  std::uint64_t limit = 0;          // of the body being read
  std::uint64_t error_limit = 0;    // of the text of an answer that is no success
  std::uint64_t success_limit = 0;  // of a 2xx answer's body (the request's own limit)
  bool success = false;             // the answer being read is a 2xx answer
  // A range read's window, and whether the answer being read (a 200) goes
  // through it; `passed` counts the bytes before the window dropped so far.
  std::optional<S3ObjectWindow> window;
  bool windowed = false;
  std::uint64_t passed = 0;
  bool window_full = false;    // the window holds its bytes: the transfer was ended there
  bool informational = false;  // the head being read is a 1xx answer
  bool head_complete = false;
  bool at_status_line = true;  // the next header line starts an answer head
  bool too_large = false;      // a 2xx body went past its limit: the answer is refused
  bool text_cut = false;       // another answer's body went past its limit: what came is kept
  S3HeaderMap headers;
  std::vector<std::uint8_t> body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (exchange->at_status_line) {
    // A new answer head (after a 1xx answer the final one follows). Its kind
    // is the status curl read from it, never the text of a line: a header
    // line that merely looks like a status line changes nothing.
    exchange->at_status_line = false;
    exchange->headers.clear();
    exchange->head_complete = false;
    long status = 0;
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
    exchange->informational = status / 100 == 1;
    exchange->success = status / 100 == 2;
    exchange->windowed = status == 200 && exchange->window.has_value();
    exchange->passed = 0;
    // Only a success carries the object; any other answer's body is its text.
    exchange->limit = exchange->success ? exchange->success_limit : exchange->error_limit;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    exchange->head_complete = !exchange->informational;
    exchange->at_status_line = exchange->informational;
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string name = ascii_lower(trim_ows(line.substr(0, colon)));
  const std::string_view value = trim_ows(line.substr(colon + 1));
  // The first header of a name counts; a value that is no text is left out.
  if (!name.empty() && is_header_text(value) && !exchange->headers.contains(name))
    exchange->headers.emplace(name, std::string(value));
  return n;
}

// One buffer of the announced length (never above what may be held), so a
// body is not held twice while the buffer grows, nor in a buffer twice its size.
void reserve_announced(Exchange& exchange) {
  if (exchange.body.capacity() != 0) return;
  curl_off_t announced = -1;
  curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced <= 0) return;
  const auto length = static_cast<std::uint64_t>(announced);
  if (!exchange.windowed) {
    exchange.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, exchange.limit + 1)));
    return;
  }
  if (length > exchange.window->first)
    exchange.body.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(length - exchange.window->first, exchange.window->length)));
}

// A 200 answer to a range read carries the whole object: the bytes before
// the window are dropped as they come, the window's are kept, and the
// transfer ends once the window is full, so the rest of the object is never
// read and a reader holds one range.
std::size_t take_through_window(Exchange& exchange, const char* data, std::size_t n) {
  const S3ObjectWindow& window = *exchange.window;
  const std::size_t skip =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, window.first - exchange.passed));
  exchange.passed += skip;
  if (exchange.passed < window.first) return n;
  const std::uint64_t room = window.length - exchange.body.size();
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n - skip, room));
  exchange.body.insert(exchange.body.end(), data + skip, data + skip + take);
  if (exchange.body.size() < window.length) return n;
  exchange.window_full = true;
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  reserve_announced(*exchange);
  if (exchange->windowed) return take_through_window(*exchange, data, n);
  if (!exchange->success) {
    // The text of an error answer: what fits is kept and the transfer stops
    // there, so a bucket cannot make an answer of its status cost more.
    const std::uint64_t room = exchange->limit - exchange->body.size();
    const std::size_t take = n > room ? static_cast<std::size_t>(room) : n;
    exchange->body.insert(exchange->body.end(), data, data + take);
    if (take == n) return n;
    exchange->text_cut = true;
    return 0;
  }
  const std::uint64_t room = exchange->limit + 1 - exchange->body.size();
  const std::size_t take = n > room ? static_cast<std::size_t>(room) : n;
  exchange->body.insert(exchange->body.end(), data, data + take);
  if (exchange->body.size() > exchange->limit) {
    exchange->too_large = true;
    return 0;  // stop the transfer: at most limit + 1 bytes are ever held
  }
  return n;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

constexpr long kIdleConnections = 32;
// Easy handles kept between requests: as many as requests usually run at once.
constexpr std::size_t kIdleHandles = 32;

struct HttpS3Transport::Agent {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Easy handles whose requests have ended, kept for the next ones: a handle
  // set up again costs much less than a new one.
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Agent*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Agent*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  Agent() {
    init_curl_once();
    share = curl_share_init();
    if (share == nullptr) fatal("out of memory");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Agent::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Agent::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Agent() {
    for (CURL* easy : idle) curl_easy_cleanup(easy);
    curl_share_cleanup(share);
  }

  // A handle with curl's default options.
  CURL* take_easy() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* easy = idle.back();
        idle.pop_back();
        return easy;
      }
    }
    return curl_easy_init();
  }
  // Forgets the request's options (and with them its buffers) at once.
  void give_back(CURL* easy) {
    curl_easy_reset(easy);
    std::lock_guard lock(idle_mutex);
    if (idle.size() < kIdleHandles) {
      idle.push_back(easy);
      return;
    }
    curl_easy_cleanup(easy);
  }
};

namespace {

// An easy handle of the agent for one request, given back when it ends.
class LentEasy {
 public:
  explicit LentEasy(HttpS3Transport::Agent& agent) : agent_(agent), easy_(agent.take_easy()) {}
  ~LentEasy() {
    if (easy_ != nullptr) agent_.give_back(easy_);
  }
  LentEasy(const LentEasy&) = delete;
  LentEasy& operator=(const LentEasy&) = delete;
  CURL* get() const { return easy_; }

 private:
  HttpS3Transport::Agent& agent_;
  CURL* easy_;
};

}  // namespace

HttpS3Transport::HttpS3Transport(HttpAgentOptions options)
    : options_(std::move(options)), agent_(std::make_unique<Agent>()) {}

HttpS3Transport::~HttpS3Transport() = default;

std::expected<S3Response, CoreError> HttpS3Transport::send_s3_request(const S3Request& request) {
  LentEasy easy(*agent_);
  if (easy.get() == nullptr)
    return std::unexpected(CoreError(CoreErrorKind::Network, "Could not start an HTTP request."));
  CURL* e = easy.get();
  Exchange exchange;
  exchange.easy = e;
  exchange.error_limit = std::min(options_.body_limit, kS3ErrorBodyLimit);
  exchange.success_limit = std::min(options_.body_limit, request.body_limit);
  exchange.limit = exchange.error_limit;
  // A window larger than the transport holds is no window: the whole answer
  // meets the transport's limit instead.
  if (request.whole_object_window && request.whole_object_window->length <= options_.body_limit)
    exchange.window = request.whole_object_window;
  char error_text[CURL_ERROR_SIZE] = {};

  const std::string url(request.url.buffer());
  curl_easy_setopt(e, CURLOPT_SHARE, agent_->share);
  // The shared cache keeps this many idle connections (curl's default of 5
  // would close some when several requests run at once).
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kIdleConnections);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // send the path that was signed, dot segments included
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // never through a proxy from the environment
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file->c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);

  // The request's own headers only: curl's defaults (Accept, Expect, a
  // form Content-Type for bodies) are switched off unless given.
  curl_slist* raw = nullptr;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = ascii_lower(name);
    if (lower == "host") continue;  // curl writes it from the URL, equal to the signed value
    if (lower == "content-type") has_content_type = true;
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    raw = curl_slist_append(raw, line.c_str());
  }
  for (const char* off : {"Accept:", "Expect:", "Transfer-Encoding:"}) raw = curl_slist_append(raw, off);
  if (!has_content_type) raw = curl_slist_append(raw, "Content-Type:");
  std::unique_ptr<curl_slist, SlistFree> header_list(raw);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, raw);

  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (!request.body.empty() || request.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                     request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(e);
  if (request.body_received != nullptr) *request.body_received = exchange.passed + exchange.body.size();
  if (exchange.too_large) return std::unexpected(CoreError(CoreErrorKind::ObjectTooLarge));
  if (code != CURLE_OK && !exchange.text_cut && !exchange.window_full) {
    std::string text =
        error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    if (exchange.head_complete) return std::unexpected(CoreError::io(std::move(text)));
    return std::unexpected(CoreError(CoreErrorKind::Network, std::move(text)));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  S3Response response;
  response.status = static_cast<std::uint16_t>(status);
  response.headers = std::move(exchange.headers);
  response.body = std::move(exchange.body);
  response.windowed = exchange.windowed;
  return response;
}

std::shared_ptr<HttpS3Transport> make_s3_http_agent() {
  return std::make_shared<HttpS3Transport>(HttpAgentOptions{});
}

std::shared_ptr<HttpS3Transport> make_media_http_agent(std::chrono::seconds timeout) {
  HttpAgentOptions options;
  options.connect_timeout = timeout;
  options.total_timeout = std::max<std::chrono::milliseconds>(timeout, std::chrono::seconds(60));
  return std::make_shared<HttpS3Transport>(std::move(options));
}

std::shared_ptr<S3Transport> shared_http_agent(std::shared_ptr<S3Transport> shared) {
  if (shared) return shared;
  return make_s3_http_agent();
}

}  // namespace tarnix::platform
