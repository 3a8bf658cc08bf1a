#pragma once
// Large event payloads (and large command replies) waiting for their page. Parsing a multi-megabyte JSON
// literal as script is slow, so a large event reaches the page as a one-time
// token and the page fetches the payload over the ipc: scheme, where
// JSON.parse reads it. A token is good once, and only for the window it was
// made for. Any thread may use the store.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gtk/long_runs.hpp"
#include "framework/gtk/payload_text.hpp"

namespace tarnix::framework::gtk {

// Payloads larger than this travel by token; smaller ones as script literals.
// A command reply larger than this comes by token too.
inline constexpr std::size_t kEventTokenThreshold = 256 * 1024;

class EventPayloads {
 public:
  // Stores a payload for a window and returns its token.
  std::string put(const std::string& label, PayloadText payload);
  // The payload for this window and token, once; nullopt otherwise (a token of
  // another window stays where it is).
  std::optional<PayloadText> take(const std::string& label, const std::string& token);
  // How part 0 describes a payload whose long runs were taken out (see
  // long_runs.hpp): the mark, and how many parts each section has, the JSON
  // text first and then each run.
  struct Layout {
    std::string mark;
    std::vector<std::size_t> sections;
  };
  // Reads one part of a payload in parts of at most `part_size` bytes, cut
  // between UTF-8 characters: `use` gets the part's text (valid during the
  // call only, so nothing is copied on the way), the number of parts and,
  // with part 0 of a factored payload, its layout (else null). Reading part 0
  // claims the token and factors the payload: from then on it serves each of
  // its parts once, to this window, and the payload is gone once every part
  // was read. False for an unknown token, a part outside the payload or a
  // part read twice.
  bool read_part(
      const std::string& label, const std::string& token, std::size_t index, std::size_t part_size,
      const std::function<void(std::string_view text, std::size_t count, const Layout* layout)>& use);
  // Forgets a window's payloads (its page was replaced or the window closed).
  void drop_window(const std::string& label);

  // A page that never fetches cannot pile up payloads: a window keeps this many.
  static constexpr std::size_t kPerWindow = 16;

 private:
  struct Waiting {
    std::string token;
    PayloadText payload;
    std::optional<FactoredRuns> factored;  // once claimed by part 0, if it had long runs
    std::vector<std::string_view> parts;   // once claimed by part 0
    Layout layout;
    std::vector<bool> served;
    std::size_t left = 0;
  };
  std::mutex mutex_;
  // Held by pointer: a claimed payload's parts view it while others come and go.
  std::map<std::string, std::deque<std::unique_ptr<Waiting>>> waiting_;
};

}  // namespace tarnix::framework::gtk
