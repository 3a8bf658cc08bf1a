/*
 * Looks up headers and lets a request have at most one answer. Copies of a Responder share one
 * state, whose done flag is claimed by the first answer or, failing that, by the state's
 * destructor once the last copy is gone.
 */
#include "framework/api/types.hpp"

#include <atomic>

namespace tarnix::framework {

namespace {
char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}
}  // namespace

// With repeated headers the first match wins.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

struct Responder::Shared {
  Sink sink;
  std::atomic<bool> done{false};
  ~Shared() {
    // A handler that forgot to answer must not leave the page waiting forever.
    if (!done.exchange(true) && sink) sink(SchemeResponse{500, {}, {}, {}});
  }
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

// The atomic exchange lets just one of several racing callers reach the sink.
void Responder::respond(SchemeResponse response) const {
  if (!shared_ || shared_->done.exchange(true)) return;
  shared_->sink(std::move(response));
}

// A default-constructed Responder has no state and counts as answered.
bool Responder::answered() const {
  return !shared_ || shared_->done.load();
}

}  // namespace tarnix::framework
