#include "framework/gtk/event_payloads.hpp"

#include <openssl/crypto.h>

#include <cstdint>

#include "core/util/random.hpp"

namespace tarnix::framework::gtk {

std::string EventPayloads::put(const std::string& label, std::string payload) {
  std::string token = random_hex_token();
  std::lock_guard lock(mutex_);
  auto& queue = waiting_[label];
  if (queue.size() >= kPerWindow) queue.pop_front();
  queue.push_back(Waiting{token, std::move(payload)});
  return token;
}

std::optional<std::string> EventPayloads::take(const std::string& label, const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(label);
  if (it == waiting_.end()) return std::nullopt;
  auto& queue = it->second;
  for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
    // Constant-time comparison: the token is the page's only claim to the payload.
    if (entry->token.size() == token.size() &&
        CRYPTO_memcmp(entry->token.data(), token.data(), token.size()) == 0) {
      std::string payload = std::move(entry->payload);
      queue.erase(entry);
      if (queue.empty()) waiting_.erase(it);
      return payload;
    }
  }
  return std::nullopt;
}

void EventPayloads::drop_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  waiting_.erase(label);
}

}  // namespace tarnix::framework::gtk
