/*
 * Matches answers to waiting requests through a map from id to one-shot sender. Registering stores
 * the sender and hands out its receiver; answering, cancelling one and cancelling all each take
 * the entry out of the map, so a request is completed at most once.
 */
#include "desktop/dialogs/dialog_reply_table.hpp"

#include <vector>

namespace tarnix::desktop {

std::pair<std::uint64_t, platform::OneShotReceiver<DialogResponse>>
DialogReplyTable::register_dialog_reply() {
  std::uint64_t id = counter_.with([](std::uint64_t& counter) { return ++counter; });
  auto [sender, receiver] = platform::make_one_shot<DialogResponse>();
  {
    auto pending = pending_.lock();
    (*pending)[id] = std::move(sender);
  }
  return {id, std::move(receiver)};
}

void DialogReplyTable::cancel_dialog_reply(std::uint64_t id) {
  // Declared outside the locked block, so the sender is destroyed only after the lock is released.
  platform::OneShotSender<DialogResponse> dropped;
  {
    auto pending = pending_.lock();
    auto it = pending->find(id);
    if (it == pending->end()) return;
    dropped = std::move(it->second);
    pending->erase(it);
  }
}

void DialogReplyTable::resolve_dialog_reply(std::uint64_t id, DialogResponse response) {
  auto pending = pending_.lock();
  auto it = pending->find(id);
  if (it == pending->end()) return;
  platform::OneShotSender<DialogResponse> sender = std::move(it->second);
  pending->erase(it);
  sender.send(std::move(response));
}

void DialogReplyTable::cancel_all_dialogs() {
  std::map<std::uint64_t, platform::OneShotSender<DialogResponse>> taken;
  {
    auto pending = pending_.lock();
    // A request registered after this swap lands in the emptied map and stays pending.
    taken.swap(*pending);
  }
  for (auto& [id, sender] : taken) sender.send(DialogCancelled{});
}

std::size_t DialogReplyTable::pending_count() {
  return pending_.with([](const auto& pending) { return pending.size(); });
}

}  // namespace tarnix::desktop
