#pragma once
// Plain value types shared by every implementation of the web-view framework.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/secure_slice.hpp"

namespace tarnix::framework {

using Bytes = std::vector<std::uint8_t>;

// The framework's own failures (window, menu, dialog, build errors).
struct Error {
  std::string message;
};

using Header = std::pair<std::string, std::string>;

// Finds a header by name, ASCII case-insensitively.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name);

// One request to a custom URI scheme or to the loopback media road.
struct SchemeRequest {
  std::string label;  // label of the window whose web view made the request
  std::string method;
  std::string uri;
  std::string path;  // path of the URI, "/" when empty; no query
  std::vector<Header> headers;
  Bytes body;

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct SchemeResponse {
  int status = 200;
  std::vector<Header> headers;
  Bytes body;
  // The body instead of `body` when it is plaintext of the user's files, in
  // order: sent from where it lies, without a copy, and wiped by its owners.
  SecureSlices secret_body;

  std::size_t body_size() const {
    return secret_body.empty() ? body.size() : secure_slices_size(secret_body);
  }
};

// Hands one response back to whoever made the request. Callable once, from any
// thread; later calls are ignored. Dropping it unanswered answers 500.
class Responder {
 public:
  using Sink = std::function<void(SchemeResponse)>;
  Responder() = default;
  explicit Responder(Sink sink);
  void respond(SchemeResponse response) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

using SchemeHandler = std::function<void(SchemeRequest, Responder)>;

// What a command answers: a JSON text, raw bytes, or an error text.
struct JsonReply {
  std::string json;
};
struct BytesReply {
  Bytes bytes;
  // The bytes' standard base64 text when it was made already (`bytes` then
  // empty): a large reply goes to the page as text, and is not encoded again.
  std::string base64 = {};
};
struct ErrorReply {
  std::string message;
  int status = 400;
};
using CommandReply = std::variant<JsonReply, BytesReply, ErrorReply>;

}  // namespace tarnix::framework
