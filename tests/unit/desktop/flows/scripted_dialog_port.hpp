#pragma once
// A DialogPort that answers each dialog from a script of expected kinds and
// answers, and records every request. A request beyond the script, or of
// another kind than expected, is a test failure answered with "cancelled".
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/controller/dialog_port.hpp"
#include "tests/support/quiet_dialog_port.hpp"

namespace tarnix::desktop::testing {

template <class Kind>
constexpr std::size_t dialog_kind = [] {
  std::size_t index = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::is_same_v<std::variant_alternative_t<I, DialogRequest>, Kind> ? (index = I, true) : false) || ...);
  }
  (std::make_index_sequence<std::variant_size_v<DialogRequest>>());
  return index;
}();

class ScriptedDialogPort : public tarnix::testing::QuietDialogPort {
 public:
  template <class Kind>
  void expect(DialogResponse answer) {
    std::lock_guard guard(mutex_);
    script_.emplace_back(dialog_kind<Kind>, std::move(answer));
  }
  std::vector<DialogRequest> requests() {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  std::size_t remaining() {
    std::lock_guard guard(mutex_);
    return script_.size();
  }

  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    co_return answer_for(request);
  }
  // Kept out of the coroutine: GCC 12 mishandles structured bindings and
  // locals with non-trivial destructors in some coroutine bodies.
  DialogResponse answer_for(const DialogRequest& request) {
    std::lock_guard guard(mutex_);
    requests_.push_back(request);
    if (script_.empty()) {
      ADD_FAILURE() << "unexpected dialog of kind " << request.index();
      return DialogCancelled{};
    }
    std::pair<std::size_t, DialogResponse> next = std::move(script_.front());
    script_.pop_front();
    EXPECT_EQ(request.index(), next.first);
    return std::move(next.second);
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::size_t, DialogResponse>> script_;
  std::vector<DialogRequest> requests_;
};

// Answers for a script: a button pressed, a text typed.
inline DialogResponse choice(std::string action) {
  return DialogChoice{std::move(action)};
}
inline DialogResponse typed(std::string_view text) {
  return DialogText{SecureString(text)};
}

}  // namespace tarnix::desktop::testing
