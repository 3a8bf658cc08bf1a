#pragma once
// Pairs the page's answers with the dialog requests waiting for them. Ids are
// drawn from 1 upward and never reused within a run.

#include <cstdint>
#include <map>
#include <utility>

#include "core/util/guarded.hpp"
#include "desktop/page_protocol/dialog_response.hpp"
#include "platform/runtime/one_shot.hpp"

namespace tarnix::desktop {

class DialogReplyTable {
 public:
  // A new id and the receiving end of its answer, pending from now on.
  std::pair<std::uint64_t, platform::OneShotReceiver<DialogResponse>> register_dialog_reply();
  // Drops the pending entry of the id, if any; its receiver sees no value.
  void cancel_dialog_reply(std::uint64_t id);
  // Delivers the answer to the request waiting under the id; an id that is
  // not pending drops it.
  void resolve_dialog_reply(std::uint64_t id, DialogResponse response);
  // Completes every waiting request with DialogCancelled.
  void cancel_all_dialogs();

  std::size_t pending_count();

 private:
  Guarded<std::uint64_t> counter_;
  Guarded<std::map<std::uint64_t, platform::OneShotSender<DialogResponse>>> pending_;
};

}  // namespace tarnix::desktop
