/*
 * Plays a scripted user for flows that open dialogs. Each request is recorded and then answered by
 * the function at the front of the queue, so answers must be queued in the order the flow asks.
 * Once the queue is empty the dialog counts as cancelled, and a count above zero from unanswered()
 * shows that the flow asked less than was scripted.
 */
#pragma once
// A dialog port for the first-run set-up branches: answers scripted as
// functions of the request, every request recorded, and the vault-file
// picker answered with a chosen path (none: closed).
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/quiet_dialog_port.hpp"

namespace tarnix::desktop::testing {

class BranchDialogs final : public tarnix::testing::QuietDialogPort {
 public:
  using Answer = std::function<DialogResponse(const DialogRequest&)>;
  void then(Answer answer) {
    std::lock_guard guard(mutex_);
    script_.push_back(std::move(answer));
  }
  void then_answer(DialogResponse response) {
    then([response](const DialogRequest&) { return response; });
  }
  std::vector<DialogRequest> requests() {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  template <class Kind>
  std::vector<Kind> requests_of() {
    std::vector<Kind> out;
    for (const auto& r : requests())
      if (auto* k = std::get_if<Kind>(&r)) out.push_back(*k);
    return out;
  }
  std::size_t unanswered() {
    std::lock_guard guard(mutex_);
    return script_.size();
  }

  std::optional<std::filesystem::path> picked;
  int picks = 0;

  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    co_return answer_for(request);
  }
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_import_file() override {
    ++picks;
    co_return picked;
  }

 private:
  DialogResponse answer_for(const DialogRequest& request) {
    Answer next;
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
      if (script_.empty()) return DialogCancelled{};
      next = std::move(script_.front());
      script_.pop_front();
    }
    // Runs after the lock is released, because an answer may itself call then() or requests(),
    // which take the same mutex, and may change the controller while the flow waits.
    return next(request);
  }
  std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<DialogRequest> requests_;
};

}  // namespace tarnix::desktop::testing
