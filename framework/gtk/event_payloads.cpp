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
  if (queue.size() >= kPerWindow) queue.pop_front();
  queue.push_back(Waiting{token, std::move(payload), {}, {}, 0});
  return token;
}

std::optional<PayloadText> EventPayloads::take(const std::string& label, const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(label);
  if (it == waiting_.end()) return std::nullopt;
  auto& queue = it->second;
  for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
    // Constant-time comparison: the token is the page's only claim to the payload.
    if (entry->token.size() == token.size() &&
        CRYPTO_memcmp(entry->token.data(), token.data(), token.size()) == 0) {
      if (!entry->cuts.empty()) return std::nullopt;  // already being read in parts
      PayloadText payload = std::move(entry->payload);
      queue.erase(entry);
      if (queue.empty()) waiting_.erase(it);
      return payload;
    }
  }
  return std::nullopt;
}

namespace {

// Part bounds of at most `size` bytes each, never inside a UTF-8 character.
std::vector<std::size_t> utf8_cuts(std::string_view text, std::size_t size) {
  std::vector<std::size_t> cuts{0};
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(at + size, text.size());
    while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    cuts.push_back(end);
    at = end;
  }
  if (cuts.size() == 1) cuts.push_back(0);  // an empty payload is one empty part
  return cuts;
}

}  // namespace

bool EventPayloads::read_part(const std::string& label, const std::string& token, std::size_t index,
                              std::size_t part_size,
                              const std::function<void(std::string_view text, std::size_t count)>& use) {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(label);
  if (it == waiting_.end()) return false;
  auto& queue = it->second;
  for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
    if (entry->token.size() != token.size() ||
        CRYPTO_memcmp(entry->token.data(), token.data(), token.size()) != 0)
      continue;
    if (entry->cuts.empty()) {
      if (index != 0) return false;
      entry->cuts = utf8_cuts(entry->payload.view(), std::max<std::size_t>(part_size, 4));
      entry->served.assign(entry->cuts.size() - 1, false);
      entry->left = entry->served.size();
    }
    const std::size_t count = entry->served.size();
    if (index >= count || entry->served[index]) return false;
    entry->served[index] = true;
    use(entry->payload.view().substr(entry->cuts[index], entry->cuts[index + 1] - entry->cuts[index]), count);
    if (--entry->left == 0) {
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
