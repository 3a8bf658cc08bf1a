/*
 * Pairs each outgoing editor call with its reply: registering stores a sender under a new id, and
 * resolving or cancelling that id removes it.
 */
#include "desktop/editor_bridge/rpc_reply_table.hpp"

namespace tarnix::desktop {

std::pair<std::uint64_t, platform::OneShotReceiver<json::Value>> RpcReplyTable::register_rpc_reply() {
  std::uint64_t id = 0;
  {
    auto next = next_id_.lock();
    id = ++*next;
  }
  auto [tx, rx] = platform::make_one_shot<json::Value>();
  // Outlives the locked block, so a sender already in the slot would be destroyed after unlocking.
  platform::OneShotSender<json::Value> replaced;
  {
    auto pending = pending_.lock();
    auto& slot = (*pending)[id];
    replaced = std::move(slot);
    slot = std::move(tx);
  }
  return {id, std::move(rx)};
}

void RpcReplyTable::resolve_rpc_reply(std::uint64_t id, json::Value result) {
  auto pending = pending_.lock();
  auto it = pending->find(id);
  // The id was cancelled or already answered, so the result is dropped.
  if (it == pending->end()) return;
  // Sent under the lock so that an entry is removed exactly once.
  it->second.send(std::move(result));
  pending->erase(it);
}

void RpcReplyTable::cancel_rpc_reply(std::uint64_t id) {
  auto pending = pending_.lock();
  pending->erase(id);
}

std::size_t RpcReplyTable::pending_count() {
  return pending_.lock()->size();
}

}  // namespace tarnix::desktop
