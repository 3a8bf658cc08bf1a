#pragma once
// The editor calls waiting for the page's answer, by id. Ids count up from 1
// for the whole run; 0 is never registered (the one request that expects no
// answer carries it). The two locks are never held together, nor while
// emitting or waiting.
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "core/json/value.hpp"
#include "core/util/guarded.hpp"
#include "platform/runtime/one_shot.hpp"

namespace tarnix::desktop {

class RpcReplyTable {
 public:
  // Takes the next id and registers a one-shot channel under it. An entry that
  // still had that id is dropped (its caller sees no reply).
  std::pair<std::uint64_t, platform::OneShotReceiver<json::Value>> register_rpc_reply();
  // Delivers an answer; an id that is not pending drops it silently.
  void resolve_rpc_reply(std::uint64_t id, json::Value result);
  // Withdraws a registration; its waiter sees the channel closed.
  void cancel_rpc_reply(std::uint64_t id);
  std::size_t pending_count();

 private:
  Guarded<std::uint64_t> next_id_;
  Guarded<std::unordered_map<std::uint64_t, platform::OneShotSender<json::Value>>> pending_;
};

}  // namespace tarnix::desktop
