#include <algorithm>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/util/secure.hpp"

// The raw document's own storage: its node list (kept for the thread's next
// reading), its text arena and long texts (wiped on release), and where its
// values are in the input.

namespace tarnix::json {

namespace detail {

std::string position_text(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace detail

void RawDocument::locate_offset(std::string_view input, std::size_t offset, std::size_t& line,
                                std::size_t& column) {
  if (offset > input.size()) offset = input.size();
  line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  column = offset - line_start + 1;
}

void RawDocument::locate(std::uint32_t index, std::size_t& line, std::size_t& column) const {
  // Rescan the (valid) input, counting value starts until the index-th one.
  const std::string_view in = input_;
  std::vector<bool> in_object;
  bool expect_key = false;
  std::uint32_t count = 0;
  std::size_t i = 0;
  auto skip_string = [&] {
    ++i;  // opening quote
    while (i < in.size() && in[i] != '"') i += in[i] == '\\' ? 2 : 1;
    ++i;
  };
  while (i < in.size()) {
    const char c = in[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':') {
      ++i;
      continue;
    }
    if (c == ',') {
      expect_key = !in_object.empty() && in_object.back();
      ++i;
      continue;
    }
    if (c == '}' || c == ']') {
      if (!in_object.empty()) in_object.pop_back();
      expect_key = false;
      ++i;
      continue;
    }
    if (c == '"' && expect_key) {
      skip_string();
      expect_key = false;
      continue;
    }
    if (count == index) break;
    ++count;
    if (c == '{') {
      in_object.push_back(true);
      expect_key = true;
      ++i;
    } else if (c == '[') {
      in_object.push_back(false);
      ++i;
    } else if (c == '"') {
      skip_string();
    } else {
      while (i < in.size() && in[i] != ',' && in[i] != ']' && in[i] != '}' && in[i] != ' ' && in[i] != '\t' &&
             in[i] != '\n' && in[i] != '\r') {
        ++i;
      }
    }
  }
  locate_offset(in, i, line, column);
}

namespace {

// The node list of the last large document released on this thread, cleared,
// for the next one read here. A notebook's list runs to a few MiB, above the
// size the C library maps afresh for every request: taken anew for each
// reading, it faulted every page in again (and grew through copies from the
// first guess). Kept up to 16 MiB of nodes per thread.
constexpr std::size_t kKeptNodeLimit = (std::size_t{16} << 20) / sizeof(detail::RawNode);
thread_local std::vector<detail::RawNode> kept_node_list;

// A document read with string wiping has its nodes zeroed first: they hold
// every number (a note's timestamps) and every text's length and place, which
// must not outlive the document in a list kept for the thread's next reading.
void keep_node_list(std::vector<detail::RawNode>& nodes, bool wipe) noexcept {
  if (wipe) secure_zero(nodes.data(), nodes.size() * sizeof(detail::RawNode));
  if (nodes.capacity() <= kept_node_list.capacity() || nodes.capacity() > kKeptNodeLimit) return;
  kept_node_list = std::move(nodes);
  nodes = {};
}

}  // namespace

std::vector<detail::RawNode> RawDocument::take_kept_node_list() noexcept {
  std::vector<detail::RawNode> nodes = std::move(kept_node_list);
  kept_node_list = {};
  nodes.clear();
  return nodes;
}

// Zeroes what was written in the arena's buffer (the rest of it never was),
// and the string object's own small buffer, which holds a short text or is
// what a moved-from arena points at.
void RawDocument::wipe_arena() noexcept {
  if (!wipe_) return;
  const std::size_t inside = decltype(arena_)().capacity();
  secure_zero(arena_.data(), std::max(arena_.size(), std::min(arena_.capacity(), inside)));
}

void RawDocument::wipe_long_texts() noexcept {
  if (!wipe_) return;
  for (std::string& text : long_texts_) secure_zero(text.data(), text.capacity());
}

// Not reached while the arena is reserved at the input's size; kept so that an
// arena that did outgrow it would still leave no copy behind.
void RawDocument::grow_arena(std::size_t more) {
  decltype(arena_) larger;
  larger.reserve(std::max(arena_.capacity() * 2, arena_.size() + more));
  larger.append(arena_);
  secure_zero(arena_.data(), arena_.size());
  arena_ = std::move(larger);
}

RawDocument::~RawDocument() {
  wipe_arena();
  wipe_long_texts();
  keep_node_list(nodes_, wipe_);
}

RawDocument& RawDocument::operator=(RawDocument&& other) noexcept {
  if (this != &other) {
    wipe_arena();
    wipe_long_texts();
    keep_node_list(nodes_, wipe_);
    input_ = other.input_;
    nodes_ = std::move(other.nodes_);
    arena_ = std::move(other.arena_);
    long_texts_ = std::move(other.long_texts_);
    wipe_ = wipe_ || other.wipe_;
    hand_over_ = other.hand_over_;
  }
  return *this;
}

}  // namespace tarnix::json
