/*
 * Holds payloads in a queue per window under random tokens and gives them out whole through `take`
 * or piece by piece through `read_part`. The first piece read claims the entry: its text is cut
 * into views, and `take` refuses it from then on. An entry leaves when it is taken, fully read,
 * pushed out by newer ones or dropped with its window. One mutex guards all of this and is held
 * while the callback of `read_part` runs, so that callback must not call back into the store.
 */
#include "framework/gtk/event_payloads.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>

#include "core/util/random.hpp"

namespace tarnix::framework::gtk {

std::string EventPayloads::put(const std::string& label, PayloadText payload) {
  std::string token = random_hex_token();
  std::lock_guard lock(mutex_);
  auto& queue = waiting_[label];
  // A seventeenth payload pushes out the oldest, even one that is partly read; its remaining parts
  // then read as false.
  if (queue.size() >= kPerWindow) queue.pop_front();
  queue.push_back(std::make_unique<Waiting>(Waiting{token, std::move(payload), std::nullopt, {}, {}, {}, 0}));
  return token;
}

std::optional<PayloadText> EventPayloads::take(const std::string& label, const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(label);
  if (it == waiting_.end()) return std::nullopt;
  auto& queue = it->second;
  for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
    // Constant-time comparison: the token is the page's only claim to the payload.
    Waiting& w = **entry;
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    if (w.token.size() == token.size() && CRYPTO_memcmp(w.token.data(), token.data(), token.size()) == 0) {
      if (!w.parts.empty()) return std::nullopt;  // already being read in parts
      PayloadText payload = std::move(w.payload);
      queue.erase(entry);
      if (queue.empty()) waiting_.erase(it);
      return payload;
    }
  }
  return std::nullopt;
}

namespace {

// Appends parts of at most `size` bytes each, never cut inside a UTF-8
// character; an empty text is one empty part. Returns how many.
std::size_t append_utf8_parts(std::string_view text, std::size_t size, std::vector<std::string_view>& parts) {
  if (text.empty()) {
    parts.push_back(text);
    return 1;
  }
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    // A cut that would fall before a continuation byte moves back to the character's first byte:
    // with size 4, "abc" and a two-byte character are cut after 3 bytes, not 4. The bound `at + 1`
    // keeps each part at least one byte long, so malformed text cannot stall the loop.
    std::size_t end = std::min(at + size, text.size());
    while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    parts.push_back(text.substr(at, end - at));
    at = end;
  }
  return count;
}

}  // namespace

bool EventPayloads::read_part(
    const std::string& label, const std::string& token, std::size_t index, std::size_t part_size,
    const std::function<void(std::string_view text, std::size_t count, const Layout* layout)>& use) {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(label);
  if (it == waiting_.end()) return false;
  auto& queue = it->second;
  for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
    Waiting& w = **entry;
    if (w.token.size() != token.size() || CRYPTO_memcmp(w.token.data(), token.data(), token.size()) != 0)
      continue;
    // No parts means not yet claimed; this holds because even an empty payload is cut into one
    // part. Asking for a later part first fails and leaves the entry unclaimed.
    if (w.parts.empty()) {
      if (index != 0) return false;
      // A UTF-8 character takes up to 4 bytes, so a smaller part could not hold each one whole.
      const std::size_t size = std::max<std::size_t>(part_size, 4);
      w.factored = factor_long_runs(w.payload.view());
      if (w.factored) {
        w.layout.mark = w.factored->mark;
        // Sections share one run of indexes: a text of 2 parts with runs of 3 and 1 gives the
        // sections 2, 3, 1 and the parts 0 to 5.
        w.layout.sections.push_back(append_utf8_parts(w.factored->text, size, w.parts));
        for (std::string_view run : w.factored->runs)
          w.layout.sections.push_back(append_utf8_parts(run, size, w.parts));
      } else {
        append_utf8_parts(w.payload.view(), size, w.parts);
      }
      w.served.assign(w.parts.size(), false);
      w.left = w.served.size();
    }
    const std::size_t count = w.served.size();
    if (index >= count || w.served[index]) return false;
    // Marked before the callback, so the part counts as read whatever the receiver makes of it.
    w.served[index] = true;
    use(w.parts[index], count, index == 0 && w.factored ? &w.layout : nullptr);
    // The entry may go only after the callback, since the text passed to it is a view into the
    // entry.
    if (--w.left == 0) {
      queue.erase(entry);
      if (queue.empty()) waiting_.erase(it);
    }
    return true;
  }
  return false;
}

void EventPayloads::drop_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  waiting_.erase(label);
}

}  // namespace tarnix::framework::gtk
