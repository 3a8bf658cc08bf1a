#pragma once
// A dialog port for whole flows: dialogs answered from a script (as
// ScriptedDialogPort), a hook that runs before each answer (a test fills the
// PIN hand-over slot from it, as the login dialog's PIN check would), the
// security-details window's answer with the words it was shown, and the
// save picker's answer. With `hang_at` set, the interaction of that number
// (counted from 0 over dialogs, the words window and the picker) never
// completes: it waits on the clock until its task is aborted.
#include <condition_variable>
#include <functional>

#include "core/vault/recovery.hpp"
#include "platform/runtime/sleep.hpp"
#include "scripted_dialog_port.hpp"

namespace tarnix::desktop::testing {

class FlowScriptPort final : public tarnix::testing::QuietDialogPort {
 public:
  template <class Kind>
  void expect(DialogResponse answer) {
    script.expect<Kind>(std::move(answer));
  }

  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    co_await maybe_hang();
    if (on_request) on_request(request);
    if (before_answer) co_await before_answer(request);
    co_return script.answer_for(request);
  }
  boost::asio::awaitable<bool> show_save_recovery(std::vector<SecureString> words,
                                                  std::string fingerprint) override {
    co_await maybe_hang();
    shown_words.push_back(SecureString(join(words).view()));
    shown_fingerprint = std::move(fingerprint);
    if (on_save_recovery) on_save_recovery();
    co_return save_recovery_answer;
  }
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_export_file(
      std::string name) override {
    co_await maybe_hang();
    picker_names.push_back(std::move(name));
    co_return export_target;
  }

  // Blocks the test thread until the hanging interaction has started.
  void wait_until_hanging() {
    std::unique_lock guard(hang_mutex);
    hang_cv.wait(guard, [&] { return hanging; });
  }
  int interactions() const { return count; }

  int hang_at = -1;
  std::shared_ptr<platform::Clock> clock;

  static SecureString join(const std::vector<SecureString>& words) { return join_recovery_words(words); }

  ScriptedDialogPort script;
  std::function<void(const DialogRequest&)> on_request;
  std::function<boost::asio::awaitable<void>(const DialogRequest&)> before_answer;
  std::function<void()> on_save_recovery;
  bool save_recovery_answer = true;
  std::optional<std::filesystem::path> export_target;
  std::vector<SecureString> shown_words;
  std::string shown_fingerprint;
  std::vector<std::string> picker_names;

 private:
  boost::asio::awaitable<void> maybe_hang() {
    if (count++ != hang_at) co_return;
    {
      std::lock_guard guard(hang_mutex);
      hanging = true;
    }
    hang_cv.notify_all();
    co_await platform::sleep_for(*clock, std::chrono::hours(24 * 365));
  }

  std::atomic<int> count{0};
  std::mutex hang_mutex;
  std::condition_variable hang_cv;
  bool hanging = false;
};

}  // namespace tarnix::desktop::testing
